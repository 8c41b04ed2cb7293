#include "session.h"

#include <algorithm>
#include <cstdint>

#include <utf8.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "keymap.h"
#include "text.h"

namespace kanakeys::fix {

namespace {

// How long a client that reports no cursor gets to apply BackSpaces after the fix
// key's release (a while, and a little more for each, up to a most), and how long
// one that has not shown a deletion done gets before the text is written, in
// microseconds. Chromium reports its cursor only with the keys it gets from the
// keyboard; Firefox applies a deletion at once but may report it only with the
// next key. Either way the kana must show within a moment of the key.
constexpr std::uint64_t BackSpaceWait = 150'000;
constexpr std::uint64_t BackSpaceWaitEach = 10'000;
constexpr std::uint64_t BackSpaceWaitMost = 250'000;
constexpr std::uint64_t DeletionWait = 150'000;
// A client that shows its text untouched may yet take the deletion: Firefox at times
// does after a pause of its own. It has this long in all before it is taken to refuse.
constexpr std::uint64_t DeletionWaitUntouched = 1'000'000;

bool HasSurroundingText(const SurroundingText& surrounding)
{
    return surrounding.Capable && surrounding.Valid;
}

}  // namespace

bool Session::OnKey(const KeyEvent& event)
{
    // A key comes after the report before it.
    if (ReportToFollow) {
        ReportToFollow = false;
        Client_.CancelWake(Timer::Report);
        FollowReport();
    }
    if (Client_.IsPassword()) {
        Break();
        Composed.Clear();
        return false;
    }
    const Key& key = event.Key;
    if (ReturningBackSpaces > 0 && key.Sym == XKB_KEY_BackSpace) {
        // The front-end hands this BackSpace back to the client only after this, and
        // the commit must follow it.
        if (event.Release && --ReturningBackSpaces == 0 && Pending && Pending->FixKeyReleased)
            CommitAfterThis();
        return false;
    }
    if (event.Release) {
        if (const auto absorbed = std::find(AbsorbedReleases.begin(), AbsorbedReleases.end(), key.Code);
            absorbed != AbsorbedReleases.end()) {
            AbsorbedReleases.erase(absorbed);
            return true;
        }
        if (SwallowFixRelease && event.FixSym) {
            SwallowFixRelease = false;
            if (Pending && Pending->ByBackSpace)
                OnFixKeyReleased();
            return true;
        }
        return false;
    }
    // By now the front-end has delivered every commit made before this key.
    OwnCommits.clear();
    CheckRun();
    if (Pending && Pending->Automatic && !event.FixKey && Absorb(key))
        return true;
    if (Pending && Pending->ByBackSpace && !event.FixSym && !ChangesNoText(key)
        && !BackSpacesShown()) {
        // The client may have BackSpaces yet to apply, which a commit made now could
        // pass: the key waits, and goes to the client after the kana.
        Pending->Held.push_back(key);
        if (std::find(AbsorbedReleases.begin(), AbsorbedReleases.end(), key.Code) == AbsorbedReleases.end())
            AbsorbedReleases.push_back(key.Code);
        return true;
    }
    if (Pending && !(event.Repeat && event.FixSym)) {
        if (Pending->ByBackSpace) {
            CommitPending();
        } else if (!ChangesNoText(key)) {
            // The user has gone on while the client still shows the characters:
            // the text goes in before this key.
            FollowSurroundingText();
            DeletionTimeIsUp();
        }
    }
    // On X11 the server's keymap is known; elsewhere the keys must vouch for the layout's.
    if (!ForeignKeymap && !Client_.Traits().X11Display
        && !KeymapAgrees(Client_.LayoutKeymap(), key))
        ForeignKeymap = true;
    if (event.FixKey || event.TypeBackKey) {
        // A held key repeats, and an XIM client sends each commit back as a
        // repeat of the key that made it: neither is a new press.
        if (event.Repeat)
            return false;
        if (event.FixKey ? FixTyped() : TypeBack()) {
            SwallowFixRelease = true;
            return true;
        }
        return false;
    }
    RecordComposedKey(key);
    if (!ChangesNoText(key) && !TypeOn(key)) {
        LastFix.reset();
        UndoWhenShown = false;
    }
    return false;
}

bool Session::Absorb(const Key& key)
{
    PendingEdit& edit = *Pending;
    const char16_t character = key.Command ? 0 : RunCharacter(key);
    if (character == 0 || character == u' ' || edit.Run.empty())
        return false;
    Run keys;
    keys.Assign(edit.Run);
    keys.Add(key, character, std::nullopt);
    std::vector<RunKey> run = keys.Copy();
    // The fix must still begin where the characters it takes out begin.
    Plan plan = PlanRun(run, Settings_.BackslashKana());
    if (plan.Keys != run.size() - (edit.Run.size() - CharacterCount(edit.Replaced)))
        return false;
    edit.Text = std::move(plan.Text);
    edit.Retype = std::move(plan.Retype);
    edit.Replaced.push_back(static_cast<char>(character));
    edit.Run = std::move(run);
    edit.Absorbed.push_back(static_cast<char>(character));
    AbsorbedReleases.push_back(key.Code);
    return true;
}

bool Session::TypeOn(const Key& key)
{
    if (!LastFix || !LastFix->Automatic || Client_.InputMethodIsOff())
        return false;
    if (key.Sym == XKB_KEY_BackSpace && !key.Command && !LastFix->TypedOn.empty()) {
        LastFix->TypedOn.pop_back();
        return true;
    }
    // A space converts, and any other key may commit.
    const char16_t character = key.Command ? 0 : RunCharacter(key);
    if (character == 0 || character == u' ')
        return false;
    LastFix->TypedOn.push_back({{character, key.CapsLock, BackslashKeyOf(key)}, key});
    return true;
}

void Session::RecordComposedKey(const Key& key)
{
    if (Client_.InputMethodIsOff()) {
        Composed.Clear();
        return;
    }
    const char16_t character = key.Command ? 0 : RunCharacter(key);
    if (character != 0)
        Composed.Add({{character, key.CapsLock, BackslashKeyOf(key)}, key}, Client_.Composition().empty());
    else if (!ChangesNoText(key))
        Composed.Clear();
}

void Session::OnKeyTyped(const KeyEvent& event)
{
    const Key& key = event.Key;
    if (event.Release || Client_.IsPassword() || ChangesNoText(key) || event.FixSym)
        return;
    // A key that reached the client while the input method is on is not of its making.
    if (!Composed.Empty() && !Client_.InputMethodIsOff())
        Composed.Clear();
    if (key.Command) {
        Break();
        return;
    }
    if (key.Sym == XKB_KEY_BackSpace) {
        if (ReturningBackSpaces == 0)
            Run_.BackSpace();
        return;
    }
    const char16_t character = RunCharacter(key);
    if (character == 0) {
        Break();
        return;
    }
    // The text after the cursor as the run begins; the view points into surrounding.
    std::optional<std::string_view> after;
    SurroundingText surrounding;
    if (Run_.Empty()) {
        surrounding = Reported();
        if (const auto around = AroundCursor(surrounding))
            after = around->second;
    }
    Run_.Add(key, character, after);
    WatchRun();
}

void Session::WatchRun()
{
    AutoFixDue = false;
    if (!Settings_.AutoFix || AutoFixQuiet || Pending || Client_.Traits().LeftAlone
        || !Client_.InputMethodIsOff())
        return;
    const bool terminal = !HasSurroundingText(Client_.Surrounding());
    if ((terminal && !Settings_.AutoFixInTerminals) || !AutoCheck.Due(Run_))
        return;
    AutoFixDue = true;
    // The key is still on its way to the client. A client with surrounding text
    // shows when it has it; for one without, the BackSpaces go after the key.
    if (terminal)
        Client_.Wake(Timer::AutoFix, 0);
}

void Session::FixWhileTyping()
{
    if (!AutoFixDue || Pending)
        return;
    if (!Client_.InputMethodIsOff() || FixRun(true))
        AutoFixDue = false;
}

void Session::OnTextReported()
{
    if (Pending)
        Pending->Reported = true;
    // On Wayland the text comes in a batch of the client's state that ends with
    // done, and what is sent before that done carries the serial of the batch
    // before it, which the client drops (GTK 4.18 under sway 1.10): answer once
    // the front-end has taken the whole batch.
    if (Client_.Traits().Wayland) {
        ReportToFollow = true;
        Client_.Wake(Timer::Report, 0);
        return;
    }
    FollowReport();
}

void Session::OnCursorMoved()
{
    // A client with no surrounding text shows that it has taken the BackSpaces
    // by moving its cursor.
    if (!Pending || !Pending->ByBackSpace)
        return;
    const CursorRect cursor = Client_.Cursor();
    PendingEdit& edit = *Pending;
    if (cursor == edit.LastCursor)
        return;
    edit.LastCursor = cursor;
    ++edit.CursorMoves;
    if (edit.FixKeyReleased && BackSpacesShown())
        CommitAfterThis();
}

void Session::OnCommitted(std::string_view text)
{
    OnBreakingEvent(Event::Commit, text);
}

void Session::OnReset()
{
    OnBreakingEvent(Event::Reset);
}

void Session::OnFocusChanged()
{
    OnBreakingEvent(Event::Focus);
}

void Session::OnBreakingEvent(Event event, std::string_view committed)
{
    if (event == Event::Commit && !OwnCommits.empty() && committed == OwnCommits.front()) {
        OwnCommits.pop_front();
        return;
    }
    if (event == Event::Commit)
        Composed.AddCommit(std::string(committed));
    else
        Composed.Clear();
    // A client that applies a deletion may reset its input method on the way; the
    // text it reports next tells whether to go on.
    if (Pending && !Pending->ByBackSpace)
        return;
    // Firefox resets after every key it applies. Where the client's text shows the
    // run, the run ends only once the text no longer ends with it.
    if (event == Event::Reset && Client_.Surrounding().Valid) {
        RunToCheck = true;
        return;
    }
    CommitPending();
    Break();
}

void Session::OnTimer(Timer timer)
{
    if (timer == Timer::AutoFix) {
        FixWhileTyping();
        return;
    }
    if (timer == Timer::Report) {
        if (ReportToFollow) {
            ReportToFollow = false;
            FollowReport();
        }
        return;
    }
    if (!Pending)
        return;
    switch (Pending->Timer) {
    case PendingEdit::Awaiting::Composition:
        // Nothing has been taken out: the composition goes back as kana.
        CarryOut(HandOver::GiveUp);
        break;
    case PendingEdit::Awaiting::Deletion:
        Client_.Note("the client's time to take the characters out is up");
        DeletionTimeIsUp(true);
        break;
    case PendingEdit::Awaiting::BackSpaces:
        Client_.Note("the client's time to take the characters out is up");
        // A user's BackSpace from now on is the user's.
        ReturningBackSpaces = 0;
        CommitPending();
        break;
    case PendingEdit::Awaiting::Commit:
        CommitPending();
        break;
    case PendingEdit::Awaiting::Nothing:
        break;
    }
}

void Session::Break()
{
    Run_.Clear();
    LastFix.reset();
    ForeignKeymap = false;
    RunToCheck = false;
    UndoWhenShown = false;
    AutoFixDue = false;
    AutoFixQuiet = false;
}

bool Session::FixTyped()
{
    if (Pending)
        return true;
    if (Client_.Traits().LeftAlone)
        return false;
    if (LastFix) {
        Fix fix = std::move(*LastFix);
        LastFix.reset();
        return Undo(std::move(fix));
    }
    if (!Client_.InputMethodIsOff())
        return false;
    return FixSelection() || FixRun();
}

bool Session::TypeBack()
{
    if (Pending)
        return true;
    if (Client_.Traits().LeftAlone)
        return false;
    if (LastFix && LastFix->TypedBack) {
        Fix fix = std::move(*LastFix);
        LastFix.reset();
        return Undo(std::move(fix));
    }
    if (Client_.InputMethodIsOff() || Composed.Empty())
        return false;
    const std::optional<TypeBackPlan> plan = PlanTypeBack(Composed);
    Composed.Clear();
    if (!plan)
        return false;
    const SurroundingText surrounding = Reported();
    const std::size_t characters = CharacterCount(plan->TakenOut);
    const bool byBackSpace = !HasSurroundingText(surrounding) || KanaByBackSpace(plan->TakenOut);
    const std::string composition = Client_.Composition();
    // Writer on Debian 13 reports the composition as text before the cursor.
    const bool compositionBefore = !byBackSpace && !composition.empty()
        && !TextBeforeCursorEndsWith(surrounding, plan->TakenOut)
        && TextBeforeCursorEndsWith(surrounding, plan->TakenOut + composition);
    // What the input method committed must stand before the cursor, and the
    // characters must be sure to go, before the composition is dropped.
    if (byBackSpace ? characters > 0 && !BackSpaceCode()
                    : !compositionBefore && !TextBeforeCursorEndsWith(surrounding, plan->TakenOut))
        return false;
    Client_.ClearComposition();
    Client_.Note("turning what the input method made back into the keys typed");
    PendingEdit edit;
    edit.For = PendingEdit::Purpose::TypeBack;
    edit.Text = plan->Text;
    // The undo puts back what the input method made, its composition as kana.
    edit.Replaced = plan->TakenOut + composition;
    edit.Composition = composition;
    edit.CompositionBefore = compositionBefore;
    return Replace(characters, byBackSpace, std::move(edit));
}

bool Session::FixSelection()
{
    const SurroundingText surrounding = Client_.Surrounding();
    if (!HasSurroundingText(surrounding) || surrounding.Anchor == surrounding.Cursor)
        return false;
    const std::optional<std::string> selected = SelectedText(surrounding);
    if (!selected)
        return false;
    std::optional<Plan> plan = PlanSelection(*selected, ClientKeymap(), Settings_.BackslashIsRo);
    if (!plan)
        return false;
    PendingEdit edit;
    edit.Text = std::move(plan->Text);
    edit.Activate = true;
    edit.Retype = std::move(plan->Retype);
    edit.Replaced = *selected;
    // A commit takes the place of the selection.
    Run_.Clear();
    return Replace(0, false, std::move(edit));
}

bool Session::FixRun(bool automatic)
{
    if (Run_.Empty())
        return false;
    const SurroundingText surrounding = Reported();
    const bool byBackSpace = !HasSurroundingText(surrounding);
    // Only what the fix replaces must stand as typed: an application may have
    // corrected the English before it (Writer capitalises a sentence's first word).
    // Where the cursor was seen within the run, the run may have begun again there.
    std::optional<Plan> shown;
    std::vector<RunKey> run;
    for (std::vector<RunKey>& candidate : Run_.Candidates()) {
        if (candidate.empty())
            continue;
        Plan plan = PlanRun(candidate, Settings_.BackslashKana());
        if (byBackSpace || TextBeforeCursorEndsWith(surrounding, plan.Replaced)) {
            shown = std::move(plan);
            run = std::move(candidate);
            break;
        }
    }
    if (!shown) {
        // The text changed behind our back: leave it as it is.
        if (!automatic)
            Break();
        return false;
    }
    Plan& plan = *shown;
    PendingEdit edit;
    edit.Text = std::move(plan.Text);
    edit.Activate = true;
    edit.Automatic = automatic;
    edit.Retype = std::move(plan.Retype);
    edit.Run = std::move(run);
    edit.Replaced = std::move(plan.Replaced);
    if (!Replace(plan.Keys, byBackSpace, std::move(edit)))
        return false;
    Run_.Clear();
    // No key's release follows the BackSpaces of a fix without the key.
    if (automatic && Pending && Pending->ByBackSpace)
        OnFixKeyReleased();
    return true;
}

bool Session::Undo(Fix fix)
{
    // The rest of the kana may wait in the composition, with what was typed on after
    // a fix without the key; that goes without a commit, once the text shows that
    // the undo can be made.
    const bool composing = fix.Composition || !fix.TypedOn.empty();
    if (composing) {
        std::vector<kana::TypedKey> composed = fix.Composed;
        for (const RunKey& key : fix.TypedOn)
            composed.push_back(key.Typed);
        const std::string shown = fix.TypedOn.empty()
            ? fix.Composition.value_or(std::string())
            : ToUtf8(kana::KeyboardKana(composed, Settings_.BackslashKana()));
        if (Client_.Composition() != shown) {
            Break();
            return false;
        }
    }
    const SurroundingText surrounding = Reported();
    if (!fix.ByBackSpace && !TextBeforeCursorEndsWith(surrounding, fix.Written)) {
        // A slow client (Firefox) may not have reported the fix yet.
        const auto around = AroundCursor(surrounding);
        if (around && fix.BeforeCommit && around->first == fix.BeforeCommit->first
            && around->second == fix.BeforeCommit->second) {
            LastFix = std::move(fix);
            UndoWhenShown = true;
            return true;
        }
        Break();
        return false;
    }
    if (composing) {
        Client_.ClearComposition();
        fix.Composition.reset();
        fix.Replaced += ToUtf8(kana::TypedText(TypedKeysOf(fix.TypedOn)));
        fix.Run.insert(fix.Run.end(), fix.TypedOn.begin(), fix.TypedOn.end());
        fix.TypedOn.clear();
    }
    // What the fix took out may still stand before what it wrote: then only that goes.
    std::string text = fix.Replaced;
    if (fix.Unconfirmed && !fix.ByBackSpace && fix.Replaced.starts_with(fix.Left)
        && TextBeforeCursorEndsWith(surrounding, fix.Left + fix.Written)) {
        Client_.Note("what the fix took out still stands: taking out only what it wrote");
        text.erase(0, fix.Left.size());
    }
    const bool byBackSpace = fix.ByBackSpace || KanaByBackSpace(fix.Written);
    PendingEdit edit;
    edit.For = PendingEdit::Purpose::Undo;
    edit.Text = std::move(text);
    edit.Run = std::move(fix.Run);
    edit.Activated = fix.Activated;
    edit.TypedBack = fix.TypedBack;
    return Replace(CharacterCount(fix.Written), byBackSpace, std::move(edit));
}

bool Session::Replace(std::size_t characters, bool byBackSpace, PendingEdit edit)
{
    edit.ByBackSpace = byBackSpace;
    if (characters == 0) {
        Pending = std::move(edit);
        CommitPending();
        return true;
    }
    const ClientTraits traits = Client_.Traits();
    if (byBackSpace) {
        const std::optional<int> code = BackSpaceCode();
        if (!code)
            return false;
        edit.LastCursor = Client_.Cursor();
        edit.BackSpaces = characters;
        Pending = std::move(edit);
        const Key backSpace{.Sym = XKB_KEY_BackSpace, .Code = *code};
        for (std::size_t i = 0; i < characters; ++i) {
            Client_.ForwardKey(backSpace, false);
            if (!traits.PressesOnly)
                Client_.ForwardKey(backSpace, true);
        }
        if (traits.ReturnsForwardedKeys)
            ReturningBackSpaces = characters;
        return true;
    }
    const SurroundingText surrounding = Reported();
    const auto around = AroundCursor(surrounding);
    if (!around)
        return false;
    std::string_view before = around->first;
    if (edit.CompositionBefore)
        before.remove_suffix(edit.Composition.size());
    if (CharacterCount(before) < characters)
        return false;
    auto kept = before.begin();
    for (std::size_t i = CharacterCount(before) - characters; i > 0; --i)
        utf8::unchecked::next(kept);
    edit.Before = before;
    edit.Kept = std::string(before.begin(), kept);
    edit.After = around->second;
    Pending = std::move(edit);
    Pending->After = PendingAfter(Pending->After);
    if (Pending->CompositionBefore) {
        // Writer on Debian 13 ignores a deletion that comes while the composition
        // it showed there is on its way out.
        Pending->Timer = PendingEdit::Awaiting::Composition;
        Client_.Wake(Timer::HandOver, DeletionWait);
        return true;
    }
    SendDeletion();
    return true;
}

void Session::SendDeletion()
{
    Pending->Timer = PendingEdit::Awaiting::Deletion;
    Pending->Reported = false;
    // A client may apply the deletion at once and report its text from inside.
    Client_.DeleteBeforeCursor(CharacterCount(Pending->Before) - CharacterCount(Pending->Kept));
    if (Pending && Pending->Timer == PendingEdit::Awaiting::Deletion)
        Client_.Wake(Timer::HandOver, DeletionWait);
}

std::string Session::PendingAfter(std::string_view after) const
{
    // Firefox and Writer report a composition as text after the cursor, and may still
    // report the one a type-back dropped once they have taken the deletion.
    if (!Pending->Composition.empty() && after.starts_with(Pending->Composition))
        after.remove_prefix(Pending->Composition.size());
    return std::string(after);
}

DeletionShown Session::ShownPending(std::string_view before, std::string_view after) const
{
    const DeletionShown shown = ShownDeletion(Pending->Asked(), before, PendingAfter(after));
    if (shown != DeletionShown::Other || Pending->Composition.empty())
        return shown;
    // Firefox may also report the dropped composition with the cursor inside it, and
    // Writer before the cursor, where it showed it: it is still on its way out.
    const std::string_view composition = Pending->Composition;
    const std::size_t heads = Pending->CompositionBefore ? composition.size() : composition.size() - 1;
    for (std::size_t head = 1; head <= heads; ++head) {
        if (!before.ends_with(composition.substr(0, head)) || !after.starts_with(composition.substr(head)))
            continue;
        const DeletionShown without = ShownDeletion(
            Pending->Asked(), before.substr(0, before.size() - head), after.substr(composition.size() - head));
        if (without != DeletionShown::Other)
            return without == DeletionShown::Done ? DeletionShown::Underway : without;
    }
    return shown;
}

void Session::FollowSurroundingText()
{
    if (!Pending || Pending->ByBackSpace)
        return;
    const SurroundingText surrounding = Reported();
    const auto around = AroundCursor(surrounding);
    if (!around)
        return;
    if (Pending->Timer == PendingEdit::Awaiting::Composition) {
        if (around->first == Pending->Before && PendingAfter(around->second) == Pending->After)
            SendDeletion();
        return;
    }
    CarryOut(OnReport(ShownPending(around->first, around->second)));
}

void Session::FollowReport()
{
    CheckRun();
    FollowSurroundingText();
    FixWhileTyping();
    if (UndoWhenShown && LastFix
        && TextBeforeCursorEndsWith(Reported(), LastFix->Written)) {
        UndoWhenShown = false;
        Fix fix = std::move(*LastFix);
        LastFix.reset();
        Undo(std::move(fix));
    }
}

void Session::DeletionTimeIsUp(bool mayWait)
{
    if (!Pending || Pending->ByBackSpace)
        return;
    if (Pending->Timer == PendingEdit::Awaiting::Composition) {
        CarryOut(HandOver::GiveUp);
        return;
    }
    const SurroundingText surrounding = Reported();
    // A client that has stopped reporting its text has said nothing of a refusal.
    const bool reporting = surrounding.Valid;
    const auto around = AroundCursor(surrounding);
    const DeletionShown shown = !reporting ? DeletionShown::Untouched
        : around ? ShownPending(around->first, around->second)
                 : DeletionShown::Other;
    // A report of the text untouched may be one the client sent before it took the
    // deletion: with time left, wait. The user typing on sends the text in before
    // the key either way.
    if (WhenTimeIsUp(shown, reporting && Pending->Reported) == HandOver::Wait && mayWait
        && !Pending->WaitedLonger) {
        Pending->WaitedLonger = true;
        Client_.Wake(Timer::HandOver, DeletionWaitUntouched - DeletionWait);
        return;
    }
    Pending->Unconfirmed = shown == DeletionShown::Untouched || shown == DeletionShown::Other;
    if (Pending->Unconfirmed)
        Client_.Note("the client has not shown the characters out; writing all the same");
    CommitPending();
}

void Session::CarryOut(HandOver handOver)
{
    switch (handOver) {
    case HandOver::Write:
        CommitPending();
        break;
    case HandOver::Wait:
        break;
    case HandOver::GiveUp:
        // Nothing has been taken out: the composition dropped for a type-back goes
        // back as kana, with keys typed meanwhile, which have not reached the client.
        Client_.Note("the client did not show the composition gone; nothing taken out");
        Commit(Pending->Absorbed + Pending->Composition);
        DropPending();
        Break();
        break;
    }
}

void Session::OnFixKeyReleased()
{
    PendingEdit& edit = *Pending;
    edit.FixKeyReleased = true;
    // Other clients than XIM's send this release only after they have read the
    // BackSpaces, but may apply them later still; a cursor that has moved for each
    // shows they have.
    if (BackSpacesShown()) {
        CommitPending();
        return;
    }
    // An XIM client passes the BackSpaces back through the front-end, and the last
    // of them says when. Either way a client that has shown not all of them by then
    // gets the text after a while: the run must not stay out until the next key.
    edit.Timer = PendingEdit::Awaiting::BackSpaces;
    Client_.Wake(Timer::HandOver,
                 std::min(BackSpaceWait + BackSpaceWaitEach * edit.BackSpaces, BackSpaceWaitMost));
}

bool Session::KanaByBackSpace(std::string_view text) const
{
    return Client_.Traits().Wayland && !ForeignKeymap && CharacterCount(text) != text.size();
}

bool Session::BackSpacesShown() const
{
    return ReturningBackSpaces == 0 && Pending->CursorMoves >= Pending->BackSpaces;
}

void Session::CommitAfterThis()
{
    Pending->Timer = PendingEdit::Awaiting::Commit;
    Client_.Wake(Timer::HandOver, 0);
}

void Session::DropPending()
{
    Pending.reset();
    Client_.CancelWake(Timer::HandOver);
}

void Session::CheckRun()
{
    if (!RunToCheck)
        return;
    RunToCheck = false;
    // Firefox resets after the fix's own commit too; that leaves the fix be.
    if (Run_.Empty())
        return;
    const SurroundingText surrounding = Reported();
    const auto around = AroundCursor(surrounding);
    switch (around ? Run_.Shown(around->first, around->second) : RunShown::No) {
    case RunShown::Yes:
        return;
    case RunShown::CursorWithin:
        Run_.MayRestart();
        return;
    case RunShown::No:
        break;
    }
    Break();
}

void Session::CommitPending()
{
    if (!Pending)
        return;
    PendingEdit edit = std::move(*Pending);
    DropPending();
    Client_.Note("writing the text in the characters' place");
    const bool activated =
        edit.Activate && Settings_.ActivateAfterFix && Client_.TurnInputMethodOn();
    bool composed = false;
    std::string_view rest = edit.Text;
    // Keys held for after the text go to the client, so the kana must be in it
    // before them, not in a composition after them.
    if (activated && edit.Retype && Settings_.TypeAgain && edit.Held.empty() && Client_.ComposesKana()) {
        Commit(edit.Retype->Head);
        rest.remove_prefix(edit.Retype->Head.size());
        composed = Client_.TypeAgain(edit.Retype->Keys, edit.Retype->Composition);
    }
    if (!composed)
        Commit(std::string(rest));
    switch (edit.For) {
    case PendingEdit::Purpose::Fix:
        LastFix.emplace();
        LastFix->Run = std::move(edit.Run);
        LastFix->Written = composed ? edit.Retype->Head : edit.Text;
        LastFix->Replaced = edit.Replaced;
        LastFix->Left = edit.Replaced;
        LastFix->ByBackSpace = edit.ByBackSpace;
        LastFix->Activated = activated;
        LastFix->Automatic = edit.Automatic && activated;
        if (composed) {
            LastFix->Composition = edit.Retype->Composition;
            // A run's keys typed again are its last.
            if (LastFix->Automatic && LastFix->Run.size() >= edit.Retype->Keys.size())
                LastFix->Composed = TypedKeysOf(std::span(LastFix->Run).last(edit.Retype->Keys.size()));
            else
                LastFix->Automatic = false;
        }
        break;
    case PendingEdit::Purpose::TypeBack:
        Client_.TurnInputMethodOff();
        LastFix.emplace();
        LastFix->Written = edit.Text;
        LastFix->Replaced = edit.Replaced;
        // What the input method committed; its composition is not in the text.
        LastFix->Left = edit.Replaced.substr(0, edit.Replaced.size() - edit.Composition.size());
        LastFix->ByBackSpace = edit.ByBackSpace;
        LastFix->TypedBack = true;
        break;
    case PendingEdit::Purpose::Undo:
        if (edit.Activated)
            Client_.TurnInputMethodOff();
        if (edit.TypedBack)
            Client_.TurnInputMethodOn();
        Run_.Assign(edit.Run);
        // The keys were meant as typed.
        AutoFixQuiet = true;
        break;
    }
    if (LastFix && !edit.ByBackSpace && !edit.Before.empty())
        LastFix->BeforeCommit.emplace(edit.Kept, edit.After);
    if (LastFix && edit.Unconfirmed)
        LastFix->Unconfirmed = true;
    // Keys typed while the BackSpaces were on their way, as typed; the text has
    // changed since the fix, which can no longer be put back.
    for (const Key& key : edit.Held) {
        Client_.ForwardKey(key, false);
        if (!Client_.Traits().PressesOnly)
            Client_.ForwardKey(key, true);
    }
    if (!edit.Held.empty())
        LastFix.reset();
}

void Session::Commit(const std::string& text)
{
    if (text.empty())
        return;
    OwnCommits.push_back(text);
    Client_.Commit(text);
}

std::optional<int> Session::BackSpaceCode()
{
    if (Client_.Traits().FindsKeyCodes)
        return 0;
    return KeyCodeOf(ClientKeymap(), XKB_KEY_BackSpace);
}

SurroundingText Session::Reported() const
{
    return WithPlainSpaces(Client_.Surrounding());
}

xkb_keymap* Session::ClientKeymap()
{
    if (Client_.Traits().X11Display) {
        if (xkb_keymap* keymap = Client_.ServerKeymap())
            return keymap;
    }
    // Other front-ends keep the keymap to themselves, so go by the layout's, and only
    // while the keys that came agree with it.
    return ForeignKeymap ? nullptr : Client_.LayoutKeymap();
}

}  // namespace kanakeys::fix
