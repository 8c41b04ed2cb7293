#include "hand_over.h"

#include <string>

namespace kanakeys::fix {

DeletionShown ShownDeletion(const Deletion& deletion, std::string_view before,
                            std::string_view after)
{
    if (after == deletion.After && before == deletion.Kept)
        return DeletionShown::Done;
    if (after == deletion.After && before == deletion.Before)
        return DeletionShown::Untouched;
    // Writer leaves the spaces that end a paragraph out of the text it reports.
    if (after == deletion.After && before.size() < deletion.Kept.size()
        && deletion.Kept.starts_with(before)
        && deletion.Kept.find_first_not_of(' ', before.size()) == std::string_view::npos)
        return DeletionShown::Underway;
    if (!before.starts_with(deletion.Kept))
        return DeletionShown::Other;
    const bool partly = after == deletion.After && deletion.Before.starts_with(before);
    const bool cursorMoved = before.size() < deletion.Before.size()
        && std::string(before).append(after)
            == std::string(deletion.Before).append(deletion.After);
    return partly || cursorMoved ? DeletionShown::Underway : DeletionShown::Other;
}

HandOver OnReport(DeletionShown shown)
{
    return shown == DeletionShown::Done ? HandOver::Write : HandOver::Wait;
}

HandOver WhenTimeIsUp(DeletionShown shown, bool reportedSince)
{
    return shown == DeletionShown::Untouched && reportedSince ? HandOver::Wait : HandOver::Write;
}

}  // namespace kanakeys::fix
