#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auto_fix.h"
#include "client.h"
#include "hand_over.h"
#include "key.h"
#include "plan.h"
#include "run.h"
#include "type_back.h"

namespace kanakeys::fix {

// What the last fix changed, so that the fix key pressed again can put it back.
struct Fix {
    std::vector<RunKey> Run;  // the run before the fix; empty for a selection
    std::string Written;      // what the fix committed into the text
    std::string Replaced;     // what it took out
    bool ByBackSpace = false; // the client has no surrounding text
    bool Activated = false;   // the fix turned the input method on
    // A fix without the key lasts while the user types on into the input method's
    // composition: the undo takes those keys back too.
    bool Automatic = false;
    std::vector<RunKey> TypedOn;
    std::vector<kana::TypedKey> Composed;  // the keys typed again into the composition
    // It turned what a Japanese input method made back into the keys typed, and
    // turned the input method off.
    bool TypedBack = false;
    // The rest of the kana wait in the input method's composition.
    std::optional<std::string> Composition;
    // The client's text around the cursor just before the commit, while the client
    // has yet to report the commit.
    std::optional<std::pair<std::string, std::string>> BeforeCommit;
    // The client never showed what the fix took out gone, and the text went in all
    // the same: where Left still stands before Written, the undo takes out only
    // Written and writes the rest of Replaced (a type-back's composition).
    bool Unconfirmed = false;
    std::string Left;
};

// A change on its way to the client. The characters before the cursor go first;
// what takes their place waits until the client shows them gone, since clients
// may apply a commit before a deletion or BackSpaces sent ahead of it.
struct PendingEdit {
    enum class Purpose { Fix, Undo, TypeBack };
    Purpose For = Purpose::Fix;
    std::string Text;  // what takes the characters' place
    // A fix turns the input method on, and may then type keys again into it.
    bool Activate = false;
    // A fix without the key. Keys typed while it is on its way go into it, since
    // they have not reached the client.
    bool Automatic = false;
    std::string Absorbed;  // what they typed, to write should the fix not come
    std::optional<Retyping> Retype;
    // A fix: the run it replaces (none for a selection) and the text it takes out.
    // An undo: the run to have back, and whether the fix had turned the input method on.
    std::vector<RunKey> Run;
    std::string Replaced;
    bool Activated = false;
    bool TypedBack = false;  // an undo of a type-back turns the input method on again

    bool ByBackSpace = false;
    // With surrounding text: the text before the cursor as it was, and as it must
    // be once the characters are out, and the text after it, which stays.
    std::string Before;
    std::string Kept;
    std::string After;
    // A type-back: the composition it drops, which some clients report as text after
    // the cursor (Firefox, Writer on Debian 12) or before it (Writer on Debian 13).
    std::string Composition;
    bool CompositionBefore = false;
    // The client has reported its text since the deletion was sent.
    bool Reported = false;
    // It has had more time, having shown its text untouched.
    bool WaitedLonger = false;
    // The text goes in without the client having shown the characters out.
    bool Unconfirmed = false;
    Deletion Asked() const { return {Before, Kept, After}; }
    // With BackSpaces: the fix key's release comes after them in the client.
    bool FixKeyReleased = false;
    // The cursor moves once for each BackSpace the client applies: a client that
    // shows one move may still have the others queued.
    std::size_t BackSpaces = 0;
    CursorRect LastCursor;
    std::size_t CursorMoves = 0;
    // Keys the user typed meanwhile, to go to the client after the text.
    std::vector<Key> Held;
    // What the hand-over timer is for once it fires.
    // Composition: a client that showed the dropped composition before its cursor
    // to report it gone, before the deletion is sent.
    enum class Awaiting { Nothing, Composition, Deletion, BackSpaces, Commit };
    Awaiting Timer = Awaiting::Nothing;
};

// The fix for one client: it records the keys that reach the client as typed and,
// on the fix key, turns the last run of them, or the selection, into kana where it
// stands, or puts the last fix back. The front-end calls it on each event and it
// answers through the client. It lives in memory only.
class Session {
public:
    Session(Client& client, const Settings& settings) : Client_(client), Settings_(settings) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A key before the input method has seen it. Returns whether the key was the
    // fix's, to go no further.
    bool OnKey(const KeyEvent& event);
    // A key the input method has let through to the client.
    void OnKeyTyped(const KeyEvent& event);
    // The client has reported its text.
    void OnTextReported();
    // The client has reported its cursor somewhere.
    void OnCursorMoved();
    // Text went to the client: ours, or another's, which ends the run.
    void OnCommitted(std::string_view text);
    // The client reset its input method.
    void OnReset();
    // The client gained or lost the focus.
    void OnFocusChanged();
    // The user switched the input method: the last fix can no longer be put back.
    void OnInputMethodSwitched() { LastFix.reset(); }
    void OnTimer(Timer timer);

private:
    enum class Event { Commit, Reset, Focus };
    void OnBreakingEvent(Event event, std::string_view committed = {});
    void Break();
    // Each returns whether it took the fix key; one that did not changed nothing.
    bool FixTyped();
    bool FixSelection();
    // Fixes the run where the text before the cursor shows it. Without the key, a
    // text that does not show it yet leaves the run be.
    bool FixRun(bool automatic = false);
    // After a key: whether the run is due for the fix without the key.
    void WatchRun();
    void FixWhileTyping();
    // Takes a key typed while a fix without the key is on its way into it. Returns
    // false where the key does not go on with it.
    bool Absorb(const Key& key);
    // Keeps a key typed into the composition after a fix without the key, for its
    // undo. Returns false where the fix can no longer be put back.
    bool TypeOn(const Key& key);
    bool Undo(Fix fix);
    // The key that turns the input method's text back into the keys typed.
    bool TypeBack();
    // Keeps a key on its way to a Japanese input method that is on.
    void RecordComposedKey(const Key& key);
    // Takes the characters before the cursor out and, once the client has taken
    // that, writes the edit's text in their place. Returns false, having changed
    // nothing, where the characters cannot be taken out.
    bool Replace(std::size_t characters, bool byBackSpace, PendingEdit edit);
    // Ends the run after a reset unless the client's text still ends with it.
    void CheckRun();
    void FollowReport();
    // Moves the pending change on by what the client's text now shows.
    void FollowSurroundingText();
    void SendDeletion();
    // The text after the cursor as a client reports it, less a composition dropped
    // for the pending change.
    std::string PendingAfter(std::string_view after) const;
    // How far the client has got with the pending deletion, by the text it reports
    // around its cursor.
    DeletionShown ShownPending(std::string_view before, std::string_view after) const;
    // Writes the pending text or gives it up once the client has had its time.
    // mayWait: the time is up by the timer, rather than by the user typing on.
    void DeletionTimeIsUp(bool mayWait = false);
    void CarryOut(HandOver handOver);
    void OnFixKeyReleased();
    // Writes the pending text once the front-end has sent what it is sending now.
    void CommitAfterThis();
    // Whether the client has shown each BackSpace of the pending change applied.
    bool BackSpacesShown() const;
    // Whether text to take out goes by BackSpace, though the client has
    // surrounding text: on Wayland a deletion of kana is read in bytes by GTK 3 and
    // wrongly by GTK 4.8, and BackSpaces, which come to it as keys, are taken right.
    // A virtual keyboard with a keymap of its own may have no BackSpace, and there
    // the deletion, which GTK 3, Qt and later GTK 4 take right, is all there is.
    bool KanaByBackSpace(std::string_view text) const;
    void CommitPending();
    void DropPending();
    void Commit(const std::string& text);
    // The client's text as it reported it, to compare with what the session sent
    // and recorded.
    SurroundingText Reported() const;
    std::optional<int> BackSpaceCode();
    xkb_keymap* ClientKeymap();

    Client& Client_;
    const Settings& Settings_;
    Run Run_;
    ComposedRun Composed;  // while a Japanese input method is on
    std::optional<Fix> LastFix;      // cleared by any other key or break
    bool SwallowFixRelease = false;  // the fix key's press was ours, so is its release
    std::optional<PendingEdit> Pending;
    // XIM clients pass forwarded keys back through the front-end before they apply them.
    std::size_t ReturningBackSpaces = 0;
    // A key since the last break came with a key code that the layout's keymap
    // gives another key: a virtual keyboard with a keymap of its own.
    bool ForeignKeymap = false;
    // The client reset its input method; its next text tells whether the run
    // still stands.
    bool RunToCheck = false;
    // The fix key came again before the client reported the fix: undo once it does.
    bool UndoWhenShown = false;
    // A report of the client's text to answer once the front-end has taken all of it.
    bool ReportToFollow = false;
    AutoFixCheck AutoCheck;
    // The run is due for the fix without the key, once the client shows it.
    bool AutoFixDue = false;
    // The user took back a fix: no fix without the key until the next break.
    bool AutoFixQuiet = false;
    // Releases of keys that went into a fix without the key.
    std::vector<int> AbsorbedReleases;
    // Our own commits, which are no break. The front-end may deliver them after the
    // key that made them has been handled.
    std::deque<std::string> OwnCommits;
};

}  // namespace kanakeys::fix
