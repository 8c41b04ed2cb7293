// The hand-over's reading of what a client reports after it was asked to take the
// characters before its cursor out.
#include "hand_over.h"

#include <gtest/gtest.h>

namespace {

using kanakeys::fix::DeletionShown;
using kanakeys::fix::HandOver;

// "see the log, 3lt@s4" with the cursor at the end, "3lt@s4" to go.
constexpr kanakeys::fix::Deletion TypedRun{"see the log, 3lt@s4", "see the log, ", ""};

TEST(HandOver, ReadsTheClientsText)
{
    struct Case {
        const char* Name;
        const char* Before;
        const char* After;
        DeletionShown Shown;
    };
    const Case cases[] = {
        {"taken out", "see the log, ", "", DeletionShown::Done},
        {"not yet", "see the log, 3lt@s4", "", DeletionShown::Untouched},
        {"in part", "see the log, 3lt", "", DeletionShown::Underway},
        {"cursor moved first (Firefox)", "see the log, ", "3lt@s4", DeletionShown::Underway},
        {"cursor moved into the run", "see the log, 3l", "t@s4", DeletionShown::Underway},
        {"done, the space left out (Writer)", "see the log,", "", DeletionShown::Underway},
        {"too much taken", "see the log", "", DeletionShown::Other},
        {"typed on", "see the log, 3lt@s4x", "", DeletionShown::Other},
        {"text after changed", "see the log, ", "x", DeletionShown::Other},
        {"cursor elsewhere", "see", " the log, 3lt@s4", DeletionShown::Other},
        {"emptied", "", "", DeletionShown::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kanakeys::fix::ShownDeletion(TypedRun, c.Before, c.After), c.Shown) << c.Name;
}

TEST(HandOver, WritesOnceTheCharactersShowGoneOrTheTimeIsUp)
{
    struct Case {
        DeletionShown Shown;
        bool ReportedSince;
        HandOver OnReport;
        HandOver WhenTimeIsUp;
    };
    const Case cases[] = {
        {DeletionShown::Done, true, HandOver::Write, HandOver::Write},
        {DeletionShown::Underway, true, HandOver::Wait, HandOver::Write},
        // The text as it was, reported after the request: the client gets longer.
        {DeletionShown::Untouched, true, HandOver::Wait, HandOver::Wait},
        // Nothing reported since: a client that took the characters out silently
        // must not be left without its kana.
        {DeletionShown::Untouched, false, HandOver::Wait, HandOver::Write},
        // Whatever else it shows, the characters may be gone.
        {DeletionShown::Other, true, HandOver::Wait, HandOver::Write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Shown));
        EXPECT_EQ(kanakeys::fix::OnReport(c.Shown), c.OnReport);
        EXPECT_EQ(kanakeys::fix::WhenTimeIsUp(c.Shown, c.ReportedSince), c.WhenTimeIsUp);
    }
}

}  // namespace
