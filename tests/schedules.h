#pragma once

// The fix's session against a client whose every delay is chosen by a schedule: when
// it applies what it is sent, when and how it reports its text and its cursor, when
// the session's wake-ups come, when the fix key is let go and when the user types on.
// After each schedule the client's text must be what the change makes, or what was
// there before where the client never took the characters out; never with text lost,
// doubled or out of order. The choices come from a seeded generator in the test and
// from the fuzz input in the fuzz target.
//
// What the model takes of clients, as they were seen: a client applies what it is
// sent in the order it was sent (a deletion, a commit, a key it lets through), each
// as late as it likes. Its reports come in order, each as late as it likes, and so
// may be stale. A client that takes BackSpaces through a queue of its own (GDK) may
// apply a commit before the BackSpaces still in that queue; it applies them within
// BackSpaceQueueMost of their coming.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <utf8.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "fake_input_method.h"
#include "keymap.h"
#include "session.h"

namespace schedules {

using kanakeys::fix::Key;
using kanakeys::fix::KeyEvent;

// Where a schedule's choices come from.
class Choices {
public:
    virtual ~Choices() = default;
    // A number below bound, which is above 0.
    virtual std::uint32_t Below(std::uint32_t bound) = 0;
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }
    // Up to most microseconds, in milliseconds, late more often than not by a little.
    std::uint64_t Late(std::uint64_t most)
    {
        const std::uint64_t ms = most / 1000;
        switch (Below(4)) {
        case 0:
            return 0;
        case 1:
            return Below(static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 20) + 1)) * 1000;
        default:
            return Below(static_cast<std::uint32_t>(ms + 1)) * 1000ull;
        }
    }
};

// What the user does with the fix.
enum class Purpose { Fix, Undo, AutoFix, TypeBack };

inline const char* NameOf(Purpose purpose)
{
    switch (purpose) {
    case Purpose::Fix: return "fix";
    case Purpose::Undo: return "undo";
    case Purpose::AutoFix: return "fix without the key";
    case Purpose::TypeBack: return "type-back";
    }
    return "?";
}

// The kind of client, chosen once a schedule.
struct Behaviour {
    bool SurroundingText = true;
    // With surrounding text.
    bool Refuses = false;  // never takes a deletion out
    bool ReportsEarly = false;  // reports its text untouched as a deletion comes, before applying it
    bool CursorFirst = false;   // reports the cursor at the characters' start first (Firefox)
    bool ReportsWithKeysOnly = false;  // reports its text only with the next key (GTK 4, Firefox)
    bool ReportsTwice = false;
    bool ResetsAfterEachChange = false;  // Firefox
    bool Wayland = false;
    enum class Composition {
        NotShown,
        After,           // as text after the cursor (Firefox, Writer on Debian 12)
        CursorInside,    // as Firefox may once it is dropped
        BeforeBlocking,  // before the cursor, and a deletion while it is on its way out
                         // is ignored (Writer on Debian 13)
    };
    Composition ShowsComposition = Composition::NotShown;
    // Without surrounding text.
    bool ReturnsForwardedKeys = false;  // XIM
    enum class Cursor { EachBackSpace, OnceAtTheEnd, Never };
    Cursor CursorReports = Cursor::EachBackSpace;
    bool BackSpaceQueue = false;  // GDK
    // With the input method: the kana typed again into its composition after a fix.
    bool TypeAgain = false;

    std::string Describe() const
    {
        std::ostringstream out;
        if (SurroundingText) {
            out << "surrounding text" << (Refuses ? ", refuses deletions" : "")
                << (ReportsEarly ? ", reports early" : "") << (CursorFirst ? ", cursor first" : "")
                << (ReportsWithKeysOnly ? ", reports only with keys" : "")
                << (ReportsTwice ? ", reports twice" : "")
                << (ResetsAfterEachChange ? ", resets after each change" : "")
                << (Wayland ? ", Wayland" : "") << ", composition shown "
                << static_cast<int>(ShowsComposition);
        } else {
            out << "BackSpaces" << (ReturnsForwardedKeys ? ", returns forwarded keys" : "")
                << ", cursor reports " << static_cast<int>(CursorReports)
                << (BackSpaceQueue ? ", BackSpaces through its own queue" : "");
        }
        out << (TypeAgain ? ", kana typed again" : "");
        return out.str();
    }
};

// How late the client's queue of BackSpaces applies them, at most.
inline constexpr std::uint64_t BackSpaceQueueMost = 100'000;

class ScheduledClient final : public ClientWithInputMethod {
public:
    explicit ScheduledClient(const Behaviour& behaviour) : Behaviour_(behaviour)
    {
        // Made once: compiling a keymap takes longer than a schedule.
        static xkb_keymap* const japanese = [] {
            xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
            const xkb_rule_names names{.rules = nullptr, .model = nullptr, .layout = "jp",
                                       .variant = nullptr, .options = nullptr};
            xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
            xkb_context_unref(context);
            return keymap;
        }();
        Keymap = japanese;
        Im.Composes = Im.Converts = true;
    }

    kanakeys::fix::Session* Session_ = nullptr;
    // Null while the stage is set: then nothing is late.
    Choices* Choose = nullptr;

    // The text as the application has it, the cursor at the end of Before.
    std::string Before;
    std::string After;
    // Characters the client was asked to take out and has; the BackSpaces it applied.
    std::size_t Deleted = 0;
    std::uint64_t Now = 0;
    std::vector<std::string> Log;

    // The text as the user sees it: the composition at the cursor.
    std::string Shown() const { return Before + Im.Composition + After; }

    // Types the characters at the given pace, each key let go before the next.
    void Type(std::u16string_view text, std::uint64_t pace)
    {
        const auto keys = kanakeys::fix::KeysOf(Keymap, text, false, false);
        for (const auto& key : keys.value()) {
            PressAndRelease(key.Key, Late(pace));
            RunUntil(Now + Late(pace));
        }
    }

    void PressAndRelease(const Key& key, std::uint64_t held)
    {
        Press(key);
        Later(held, [this, key] { Press(key, true); });
    }

    // The fix key, or with Shift the type-back key, held for a while.
    void FixKey(bool typeBack, std::uint64_t held)
    {
        const Key key{.Sym = XKB_KEY_Henkan, .Code = 100, .Shift = typeBack};
        const KeyEvent event{.Key = key, .FixKey = !typeBack, .FixSym = true, .TypeBackKey = typeBack};
        Note("fix key");
        if (Behaviour_.ReportsWithKeysOnly)
            ReportNow();
        Session_->OnKey(event);
        Later(held, [this, event] {
            KeyEvent release = event;
            release.Release = true;
            Note("fix key released");
            Session_->OnKey(release);
        });
    }

    // Runs what is due until then; returns false where it would not end.
    bool RunUntil(std::uint64_t until)
    {
        for (int steps = 0; !Queue.empty() && Queue.begin()->first.first <= until; ++steps) {
            if (steps > 100'000)
                return false;
            auto first = Queue.begin();
            Now = std::max(Now, first->first.first);
            auto action = std::move(first->second);
            Queue.erase(first);
            action();
        }
        Now = std::max(Now, until);
        return true;
    }

    // Runs until nothing is left to happen, at most a minute on.
    bool Settle()
    {
        const std::uint64_t most = Now + 60'000'000;
        if (!RunUntil(most))
            return false;
        return Queue.empty();
    }

    std::string Journal() const
    {
        std::string journal;
        for (const std::string& line : Log)
            journal += "  " + line + "\n";
        return journal;
    }

    kanakeys::fix::ClientTraits Traits() const override
    {
        return {.X11Display = !Behaviour_.Wayland,
                .Wayland = Behaviour_.Wayland,
                .ReturnsForwardedKeys = Behaviour_.ReturnsForwardedKeys};
    }
    bool IsPassword() const override { return false; }
    kanakeys::fix::SurroundingText Surrounding() const override { return Reported; }
    kanakeys::fix::CursorRect Cursor() const override { return {static_cast<int>(ShownCursor), 0, 1, 10}; }
    xkb_keymap* ServerKeymap() override { return Keymap; }
    xkb_keymap* LayoutKeymap() override { return Keymap; }

    void DeleteBeforeCursor(std::size_t characters) override
    {
        Note("sent: delete " + std::to_string(characters));
        const std::uint64_t late = Late(3'000'000);
        // It comes in order, and what is sent after it waits until it is applied.
        const std::uint64_t comes = InOrder(Late(50'000));
        Applied = std::max(Applied, comes + late);
        auto ignored = std::make_shared<bool>(Behaviour_.Refuses);
        Later(comes - Now, [this, characters, ignored] {
            if (Behaviour_.ShowsComposition == Behaviour::Composition::BeforeBlocking
                && !ShownComposition.empty()) {
                Note("deletion ignored: the composition is on its way out");
                *ignored = true;
            }
            if (*ignored) {
                Report();
                return;
            }
            if (Behaviour_.ReportsEarly)
                Report();
            if (Behaviour_.CursorFirst)
                Report(static_cast<unsigned int>(characters));
        });
        Later(comes + late - Now, [this, characters, ignored] {
            if (*ignored)
                return;
            Drop(characters);
            Deleted += characters;
            Note("deletion applied: " + Before + "|" + After);
            Changed();
        });
    }

    void ForwardKey(const Key& key, bool release) override
    {
        const bool backSpace = key.Sym == XKB_KEY_BackSpace;
        Note(std::string("sent: ") + (release ? "release " : "press ")
             + (backSpace ? "BackSpace" : std::string(1, static_cast<char>(key.Sym))));
        Deliver(Late(50'000), [this, key, release, backSpace] {
            if (Behaviour_.ReturnsForwardedKeys) {
                // Back through the front-end first, then applied.
                const KeyEvent event{.Key = key, .Release = release};
                if (!Session_->OnKey(event))
                    Session_->OnKeyTyped(event);
                if (!release)
                    Apply(key);
                return;
            }
            if (release)
                return;
            if (!Behaviour_.BackSpaceQueue || !backSpace) {
                Apply(key);
                return;
            }
            QueueAt = std::max(QueueAt, Now + Late(BackSpaceQueueMost / 2));
            Later(QueueAt - Now, [this, key] { Apply(key); });
        });
    }

    void Commit(const std::string& text) override
    {
        Note("sent: commit " + text);
        Session_->OnCommitted(text);
        Deliver(Late(50'000), [this, text] {
            Before += text;
            Note("commit applied: " + Before + "|" + After);
            Changed();
        });
    }

    void Wake(kanakeys::fix::Timer timer, std::uint64_t microseconds) override
    {
        const int generation = ++Generation[timer];
        Later(microseconds + Late(500'000), [this, timer, generation] {
            if (Generation[timer] != generation)
                return;
            Note("wake " + std::to_string(static_cast<int>(timer)));
            Session_->OnTimer(timer);
        });
    }
    void CancelWake(kanakeys::fix::Timer timer) override { ++Generation[timer]; }
    // The session's notes go into the journal with the client's own.
    void Note(std::string_view line) override
    {
        Log.push_back(std::to_string(Now / 1000) + " ms: " + std::string(line));
    }

    bool TypeAgain(std::span<const Key> keys, std::string_view composition) override
    {
        Im.Typed.clear();
        for (const Key& key : keys)
            ImType(static_cast<char>(key.Sym));
        return Im.Composition == composition;
    }
    void ClearComposition() override
    {
        Note("composition cleared: " + Im.Composition);
        Im.Clear();
        Deliver(Late(50'000), [this] {
            ShownComposition.clear();
            Report();
        });
    }

private:
    static unsigned int Characters(const std::string& text)
    {
        return static_cast<unsigned int>(utf8::distance(text.begin(), text.end()));
    }

    std::uint64_t Late(std::uint64_t most) { return Choose ? Choose->Late(most) : 0; }


    void Later(std::uint64_t microseconds, std::function<void()> action)
    {
        Queue.emplace(std::pair{Now + microseconds, Sequence++}, std::move(action));
    }

    // When something sent now comes: no earlier than what was sent before it is applied.
    std::uint64_t InOrder(std::uint64_t late)
    {
        Applied = std::max(Applied, Now + late);
        return Applied;
    }
    void Deliver(std::uint64_t late, std::function<void()> action)
    {
        Later(InOrder(late) - Now, std::move(action));
    }

    // A key: the session first, then the input method that is on, or the client.
    void Press(const Key& key, bool release = false)
    {
        if (Behaviour_.ReportsWithKeysOnly && !release)
            ReportNow();
        const KeyEvent event{.Key = key, .Release = release};
        if (Session_->OnKey(event))
            return;
        if (Im.On) {
            if (!release)
                ImType(static_cast<char>(key.Sym));
            return;
        }
        Session_->OnKeyTyped(event);
        if (release)
            return;
        Note(std::string("key ") + static_cast<char>(key.Sym));
        Deliver(Late(50'000), [this, key] {
            Before += static_cast<char>(key.Sym);
            ShownCursor = Characters(Before);
            Note(std::string("key applied: ") + Before + "|" + After);
            Changed();
        });
    }

    // A key into the input method that is on, and what it commits with it. Firefox
    // resets after the keys it takes and the fix's commits, not after the input
    // method's own.
    void ImType(char key)
    {
        if (const auto committed = Im.Type(key)) {
            Session_->OnCommitted(*committed);
            Deliver(Late(50'000), [this, text = *committed] {
                Before += text;
                Changed(false);
            });
        }
        if (Im.Composes) {
            ShownComposition = Im.Composition;
            Report();
        }
    }

    void Changed(bool resets = true)
    {
        ShownCursor = Characters(Before);
        if (!Behaviour_.ReportsWithKeysOnly)
            Report();
        if (resets && Behaviour_.ResetsAfterEachChange)
            Later(0, [this] { Session_->OnReset(); });
    }

    // The text as the client shows it now, the cursor that many characters back.
    kanakeys::fix::SurroundingText Snapshot(unsigned int cursorBack = 0) const
    {
        std::string before = Before;
        std::string shown = Behaviour_.ShowsComposition == Behaviour::Composition::NotShown
            ? "" : ShownComposition;
        if (Behaviour_.ShowsComposition == Behaviour::Composition::CursorInside
            && Im.Composition.empty() && !shown.empty()) {
            auto second = shown.begin();
            utf8::next(second, shown.end());
            before.append(shown.begin(), second);
            shown.erase(shown.begin(), second);
        }
        if (Behaviour_.ShowsComposition == Behaviour::Composition::BeforeBlocking)
            before += std::exchange(shown, "");
        const unsigned int cursor = Characters(before) - std::min(cursorBack, Characters(before));
        const bool capable = Behaviour_.SurroundingText;
        return {.Valid = capable, .Capable = capable, .Text = before + shown + After,
                .Cursor = cursor, .Anchor = cursor};
    }

    // Reports the text as it is now, to reach the session in order, as late as it may.
    void Report(unsigned int cursorBack = 0)
    {
        if (!Behaviour_.SurroundingText)
            return;
        const kanakeys::fix::SurroundingText snapshot = Snapshot(cursorBack);
        const int times = Behaviour_.ReportsTwice ? 2 : 1;
        for (int i = 0; i < times; ++i) {
            ReportAt = std::max(ReportAt, Now + Late(1'500'000));
            Later(ReportAt - Now, [this, snapshot] { Deliver(snapshot); });
        }
    }
    void ReportNow()
    {
        if (Behaviour_.SurroundingText)
            Deliver(Snapshot());
    }
    void Deliver(const kanakeys::fix::SurroundingText& snapshot)
    {
        Reported = snapshot;
        Note("reported: " + snapshot.Text + " @" + std::to_string(snapshot.Cursor));
        Session_->OnTextReported();
    }

    void Drop(std::size_t characters)
    {
        auto end = Before.end();
        for (std::size_t i = 0; i < characters && end != Before.begin(); ++i)
            utf8::prior(end, Before.begin());
        Before.erase(end, Before.end());
    }

    // A key forwarded to the client.
    void Apply(const Key& key)
    {
        if (key.Sym != XKB_KEY_BackSpace) {
            Before += static_cast<char>(key.Sym);
            Note(std::string("forwarded key applied: ") + Before + "|" + After);
            Changed();
            return;
        }
        ApplyBackSpace();
    }

    void ApplyBackSpace()
    {
        Drop(1);
        ++Deleted;
        ++BackSpacesApplied;
        ShownCursor = Characters(Before);
        Note("BackSpace applied: " + Before);
        switch (Behaviour_.CursorReports) {
        case Behaviour::Cursor::EachBackSpace:
            Later(Late(50'000), [this] { Session_->OnCursorMoved(); });
            break;
        case Behaviour::Cursor::OnceAtTheEnd:
            // Once the queue is empty: a busy client draws its cursor once for several.
            Later(Late(50'000), [this, applied = BackSpacesApplied] {
                if (applied == BackSpacesApplied)
                    Session_->OnCursorMoved();
            });
            break;
        case Behaviour::Cursor::Never:
            break;
        }
    }

    Behaviour Behaviour_;
    xkb_keymap* Keymap;
    kanakeys::fix::SurroundingText Reported;
    std::size_t ShownCursor = 0;
    std::string ShownComposition;
    std::size_t BackSpacesApplied = 0;
    // When what was sent last is applied, when the last report comes, and when the
    // last BackSpace in the client's own queue is applied.
    std::uint64_t Applied = 0;
    std::uint64_t ReportAt = 0;
    std::uint64_t QueueAt = 0;
    std::map<std::pair<std::uint64_t, int>, std::function<void()>> Queue;
    int Sequence = 0;
    std::map<kanakeys::fix::Timer, int> Generation;
};

// What became of one schedule.
struct Outcome {
    bool Holds = true;
    std::string Account;  // where it does not: what happened
    bool Made = false;    // the change was made, not left out
};

// Picks a client and a schedule for the purpose, runs it and checks the text.
inline Outcome RunSchedule(Purpose purpose, Choices& choose)
{
    Behaviour behaviour;
    behaviour.SurroundingText = !choose.Chance(30);
    if (behaviour.SurroundingText) {
        behaviour.Refuses = choose.Chance(5);
        behaviour.ReportsEarly = choose.Chance(40);
        behaviour.CursorFirst = choose.Chance(20);
        behaviour.ReportsWithKeysOnly = choose.Chance(25);
        behaviour.ReportsTwice = choose.Chance(20);
        behaviour.ResetsAfterEachChange = choose.Chance(30);
        behaviour.Wayland = choose.Chance(20);
        if (purpose == Purpose::TypeBack)
            behaviour.ShowsComposition = static_cast<Behaviour::Composition>(choose.Below(4));
    } else {
        behaviour.ReturnsForwardedKeys = choose.Chance(30);
        behaviour.CursorReports = static_cast<Behaviour::Cursor>(choose.Below(3));
        behaviour.BackSpaceQueue = !behaviour.ReturnsForwardedKeys && choose.Chance(50);
    }
    const bool typeAgain = (purpose == Purpose::Fix || purpose == Purpose::Undo) && choose.Chance(30);
    behaviour.TypeAgain = typeAgain;

    kanakeys::fix::Settings settings{.ActivateAfterFix = typeAgain, .TypeAgain = typeAgain};
    if (purpose == Purpose::AutoFix) {
        settings.AutoFix = true;
        settings.AutoFixInTerminals = true;
    }
    ScheduledClient client(behaviour);
    kanakeys::fix::Session session(client, settings);
    client.Session_ = &session;

    // The stage, with nothing late.
    std::string original;
    std::vector<std::string> done;  // the text once the change is made
    std::vector<std::string> kept;  // where the client never took the characters out
    const std::u16string typedOn = purpose == Purpose::AutoFix ? u"i" : u"x";
    switch (purpose) {
    case Purpose::Fix:
    case Purpose::Undo:
        client.Type(u"see the log, 3lt@s4", 40'000);
        client.Settle();
        if (purpose == Purpose::Undo) {
            client.FixKey(false, 0);
            client.Settle();
        }
        break;
    case Purpose::AutoFix:
        client.Type(u"see the log, ", 40'000);
        client.Settle();
        break;
    case Purpose::TypeBack:
        client.Im.On = true;
        client.Type(u"git status", 40'000);
        client.Settle();
        break;
    }
    original = client.Shown();
    client.Log.push_back("-- " + std::string(NameOf(purpose)) + ", " + behaviour.Describe()
                         + ", from '" + original + "'");

    // The schedule.
    client.Choose = &choose;
    client.Deleted = 0;
    const std::uint64_t start = client.Now;
    std::optional<std::uint64_t> typesOnAt;
    if (choose.Chance(60))
        typesOnAt = start + choose.Late(2'000'000);
    if (purpose == Purpose::AutoFix) {
        client.Type(u"3lt@s4", 150'000);
    } else {
        client.FixKey(purpose == Purpose::TypeBack, choose.Late(200'000));
    }
    bool typedOnKey = false;
    if (typesOnAt) {
        if (!client.RunUntil(std::max(*typesOnAt, client.Now)))
            return {false, "the schedule did not end\n" + client.Journal()};
        client.Type(typedOn, 30'000);
        typedOnKey = true;
    }
    if (!client.Settle())
        return {false, "the schedule did not end\n" + client.Journal()};

    const std::string on = typedOnKey ? "x" : "";
    switch (purpose) {
    case Purpose::Fix:
        done = {"see the log, ありがとう" + on};
        // Into the composition the kana were typed again into.
        if (typeAgain && typedOnKey)
            done.push_back("see the log, ありがとうさ");
        kept = {original + on, original + "ありがとう" + on};
        if (typeAgain && typedOnKey)
            kept.push_back(original + "ありがとうさ");
        break;
    case Purpose::Undo:
        done = {"see the log, 3lt@s4" + on};
        kept = {original + on, original + "3lt@s4" + on};
        break;
    case Purpose::AutoFix: {
        // The key typed on goes into the fix while the fix is on its way, or after
        // it, or it was in the run already when the fix came.
        const std::string i = typedOnKey ? "i" : "";
        done = {"see the log, ありがとう" + i};
        if (typedOnKey)
            done.push_back("see the log, ありがとうに");
        kept = {"see the log, 3lt@s4" + i, "see the log, 3lt@s4ありがとう" + i};
        if (typedOnKey)
            kept.push_back("see the log, 3lt@s4iありがとうに");
        kept.push_back("see the log, 3lt@s4ありがとうに");
        break;
    }
    case Purpose::TypeBack:
        done = {"git status" + on};
        // The composition goes back as kana, and a key typed on goes into the input
        // method, which is still on; or the keys go in beside what it committed.
        kept = {original + (typedOnKey ? "さ" : ""), "変(きにか)git status" + on};
        break;
    }
    const std::string shown = client.Shown();
    // Only a client that never took the characters out may show them still.
    const bool tookThemOut = client.Deleted > 0;
    const auto in = [&shown](const std::vector<std::string>& texts) {
        return std::find(texts.begin(), texts.end(), shown) != texts.end();
    };
    if (in(done))
        return {.Holds = true, .Account = {}, .Made = true};
    if (!tookThemOut && in(kept))
        return {.Holds = true, .Account = "'" + shown + "', left\n" + client.Journal(), .Made = false};
    return {false, "'" + shown + "', " + (tookThemOut ? "after the client took characters out" : "the client having taken nothing out")
                       + ", from '" + original + "'\n" + client.Journal()};
}

}  // namespace schedules
