// The add-on inside a real fcitx5 instance, with fcitx5's test front end and test
// input method. A small fake application applies what fcitx5 sends it to its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <utf8.h>

#include <fcitx-config/rawconfig.h>
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/key.h>
#include <fcitx/addonmanager.h>
#include <fcitx/event.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/instance.h>
#include <fcitx/surroundingtext.h>

#include "fcitx5_instance.h"
#include "testfrontend_public.h"
#include "testim_public.h"

namespace {

// Set by main before the tests run and not owned here. The tests run inside the instance's event
// loop, so it outlives them.
fcitx::Instance* TheInstance = nullptr;

std::string ToUtf8(const std::u32string& text)
{
    std::string bytes;
    utf8::utf32to8(text.begin(), text.end(), std::back_inserter(bytes));
    return bytes;
}

// The fake field keeps its text in UTF-32, so that one element is one character and cursor
// positions can be used as indexes.
std::u32string ToUtf32(const std::string& bytes)
{
    std::u32string text;
    utf8::utf8to32(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

// A key as the keyboard sends it: the character, and the state and key code it had.
struct Stroke {
    fcitx::Key Key;
};

// The character's code serves as its key symbol, which holds for the printable ASCII used here. A
// code of 0 stands for a key whose place on the keyboard is unknown.
Stroke Char(char32_t c, fcitx::KeyStates states = fcitx::KeyStates(), int code = 0)
{
    return {fcitx::Key(static_cast<fcitx::KeySym>(c), states, code)};
}

// One text field in an application, as its input context: it types the keys that
// fcitx5 lets through, applies what fcitx5 sends in the order it sends it, and
// records that order.
class FakeClient final : public fcitx::InputContext {
public:
    // Password reports its text as SurroundingText does and adds only the password flag. Xim
    // reports no text and hands forwarded keys back to fcitx5.
    enum class Kind { SurroundingText, NoSurroundingText, Xim, Password };

    explicit FakeClient(Kind kind)
        : InputContext(TheInstance->inputContextManager(), "fakeclient"),
          Surrounding(kind == Kind::SurroundingText || kind == Kind::Password),
          ReturnsForwardedKeys(kind == Kind::Xim)
    {
        const bool surroundingText = Surrounding;
        const bool password = kind == Kind::Password;
        // Has to be called from the final class's constructor, once frontend() can answer; the
        // destructor makes the matching destroy() call.
        created();
        fcitx::CapabilityFlags flags = fcitx::CapabilityFlag::Preedit;
        if (surroundingText)
            flags |= fcitx::CapabilityFlag::SurroundingText;
        if (password)
            flags |= fcitx::CapabilityFlag::Password;
        // The flags are set before the focus arrives, so whatever reacts to the focus already sees
        // what kind of field this is.
        setCapabilityFlags(flags);
        focusIn();
        Publish();
    }

    ~FakeClient() override { destroy(); }

    const char* frontend() const override
    {
        // A name set by the test wins over the one that follows from the kind.
        return Frontend != nullptr ? Frontend : ReturnsForwardedKeys ? "xim" : "fakeclient";
    }
    // The front end it stands for, where not its own.
    const char* Frontend = nullptr;

    // Presses and releases each key; returns whether fcitx5 took the last press.
    bool Press(const std::vector<Stroke>& strokes)
    {
        bool taken = false;
        for (const Stroke& stroke : strokes) {
            // The order is that of a real application: fcitx5 sees the press first, and the field
            // types the key only if it was not taken.
            taken = Send(stroke.Key, false);
            if (!taken)
                Type(stroke.Key);
            // An XIM client hands forwarded keys back to fcitx5 as its own, and
            // applies them only if fcitx5 passes them on.
            for (const auto& [key, isRelease] : std::exchange(Forwarded, {})) {
                // The list was emptied before this loop, so a key forwarded during this call waits
                // for the next stroke and does not disturb the iteration.
                if (!Send(key, isRelease) && !isRelease)
                    Type(key);
            }
            // The release goes to fcitx5 after the forwarded keys have been dealt with. It types
            // nothing, whatever fcitx5 answers.
            Send(stroke.Key, true);
        }
        return taken;
    }

    bool Type(const std::u32string& keys)
    {
        std::vector<Stroke> strokes;
        for (const char32_t c : keys)
            strokes.push_back(Char(c));
        return Press(strokes);
    }

    // Henkan is the add-on's default fix key. True means that the add-on took it; false means that
    // it declined and the key went on to the field.
    bool Fix() { return Press({{fcitx::Key(FcitxKey_Henkan)}}); }

    // The application changes its text by itself, as a paste or an undo would.
    void SetText(const std::u32string& text, std::size_t cursor, std::size_t anchor)
    {
        Text = text;
        // Positions count characters, not bytes. Where cursor and anchor differ, the text between
        // them is selected.
        Cursor = cursor;
        Anchor = anchor;
        Publish();
    }

    std::string TextUtf8() const { return ToUtf8(Text); }

    // What fcitx5 sent, oldest first: "commit " with the text, "delete " with the count, or the
    // name of a forwarded key. Releases are left out.
    std::vector<std::string> Log;
    std::string Preedit;  // the composition as it shows

protected:
    void commitStringImpl(const std::string& text) override
    {
        // While Held is set, Insert changes the text but Publish sends nothing, so the add-on does
        // not learn that the commit has arrived until Report is called.
        Held = HoldsCommitReports;
        Insert(ToUtf32(text));
        Held = false;
        Log.push_back("commit " + text);
    }

    void forwardKeyImpl(const fcitx::ForwardKeyEvent& key) override
    {
        // fcitx5's Wayland front end finds the key itself.
        if (Frontend == nullptr) {
            EXPECT_EQ(key.rawKey().code(), 22) << "XIM clients need the key code";
        }
        if (ReturnsForwardedKeys) {
            // Only queued here; Press sends it back to fcitx5 after the current key, and the text
            // changes then.
            Forwarded.emplace_back(key.rawKey(), key.isRelease());
        } else if (!key.isRelease()) {
            Type(key.rawKey());
        }
        if (!key.isRelease())
            Log.push_back(key.rawKey().toString());
    }

    // The offset is negative for characters before the cursor: with the cursor at 9, offset -6 and
    // size 6 the deletion starts at 3. The flags below choose whether it happens now, later, or
    // now without a report.
    void deleteSurroundingTextImpl(int offset, unsigned int size) override
    {
        Log.push_back("delete " + std::to_string(size));
        if (!ReportsDeletion) {
            // The cursor may show at the characters' start, and then no more.
            if (MovesCursorFirst) {
                Cursor = Anchor = Cursor + offset;
                Publish();
            }
            Held = true;
            // The cursor stands before the characters if it was moved first and after them if not,
            // so the start is worked out differently in the two cases.
            Delete(Cursor - (MovesCursorFirst ? 0 : size), size);
            Held = false;
            return;
        }
        if (DefersDeletion) {
            // The start is fixed now, as a position in the text, because the cursor may have moved
            // by the time the deletion is applied.
            Deferred.emplace_back(Cursor + offset, size);
            if (MovesCursorFirst) {
                Cursor = Anchor = Cursor + offset;
                Publish();
            }
            return;
        }
        Delete(Cursor + offset, size);
    }

    void updatePreeditImpl() override { Preedit = inputPanel().clientPreedit().toString(); }

public:
    // Like a GTK 4 entry, which applies a deletion only after the commit sent
    // after it, and Firefox, which moves its cursor to the characters first.
    bool DefersDeletion = false;
    bool MovesCursorFirst = false;
    // Like Firefox, which may take the characters out and report that only with the
    // next key.
    bool ReportsDeletion = true;
    // Like Firefox, which reports its text after a commit only a while later.
    bool HoldsCommitReports = false;
    void Report()
    {
        Publish();
    }
    // Reports text that is not, or no longer, what the field holds.
    void ReportOnly(const std::u32string& text, std::size_t cursor)
    {
        // Goes past Publish and leaves Text and Cursor as they are, so the add-on sees a text that
        // the field does not hold.
        surroundingText().setText(ToUtf8(text), cursor, cursor);
        updateSurroundingText();
    }
    void ApplyDeferredDeletion()
    {
        // The list is emptied first, because each deletion is published and the add-on may answer
        // at once with a commit.
        for (const auto& [from, size] : std::exchange(Deferred, {}))
            Delete(from, size);
    }

private:
    void Delete(std::size_t from, unsigned int size)
    {
        // Leaves the cursor where the characters were, with nothing selected, and reports it
        // unless reports are held.
        Text.erase(from, size);
        Cursor = Anchor = from;
        Publish();
    }

    bool Send(const fcitx::Key& key, bool isRelease)
    {
        fcitx::KeyEvent event(this, key, isRelease);
        keyEvent(event);
        // The handlers have run by the time keyEvent returns, so the answer is final, and commits
        // or deletions they sent are already applied or queued.
        return event.accepted();
    }

    void Type(const fcitx::Key& key)
    {
        if (key.sym() == FcitxKey_BackSpace) {
            // With a selection BackSpace removes just that, as inserting nothing over it does. At
            // the start of the text it changes nothing.
            if (Anchor != Cursor)
                Insert({});
            else if (Cursor > 0)
                Text.erase(--Cursor, 1), Anchor = Cursor;
            Publish();
            return;
        }
        // Keys with no character, such as the arrows, fail the range check below and type nothing.
        // Arrows therefore do not move this field's cursor either.
        const std::uint32_t c = fcitx::Key::keySymToUnicode(key.sym());
        // Ctrl and Alt make a key a command. Shift and Caps Lock do not, as the key symbol already
        // has their effect in it.
        const bool command = key.states() & fcitx::KeyStates{fcitx::KeyState::Ctrl, fcitx::KeyState::Alt};
        if (c >= 0x20 && c != 0x7F && !command)
            Insert(std::u32string(1, c));
    }

    void Insert(const std::u32string& text)
    {
        // The anchor may lie on either side of the cursor, so the selection's start is the smaller
        // of the two.
        const std::size_t from = std::min(Cursor, Anchor);
        Text.erase(from, std::max(Cursor, Anchor) - from);
        Text.insert(from, text);
        Cursor = Anchor = from + text.size();
        Publish();
    }

    void Publish()
    {
        // Holds back the cursor's rectangle as well as the text, so that nothing gives the change
        // away.
        if (Held)
            return;
        // Each character is 10 wide. For fields without surrounding text this rectangle is the one
        // sign that the cursor moved, so it is sent before the check for such fields.
        const int x = static_cast<int>(Cursor) * 10;
        setCursorRect(fcitx::Rect(x, 0, x + 1, 10));
        if (!Surrounding)
            return;
        surroundingText().setText(ToUtf8(Text), Cursor, Anchor);
        updateSurroundingText();
    }

    bool Surrounding = false;
    bool ReturnsForwardedKeys = false;
    bool Held = false;
    // The flag beside each key tells a release from a press.
    std::vector<std::pair<fcitx::Key, bool>> Forwarded;
    // The start and the number of characters of each deletion not yet applied.
    std::vector<std::pair<std::size_t, unsigned int>> Deferred;
    std::u32string Text;
    std::size_t Cursor = 0;
    std::size_t Anchor = 0;
};

// A Japanese input method typing by kana, as far as the tests need one: a few keys'
// kana into its composition, Space converts にほんご, Return commits. It stands in
// for fcitx5's test input method, which like it takes no keys until told to type.
class FakeKanaInputMethod {
public:
    // Kana composes the kana of each key, Romaji composes the typed character itself, and
    // CommitsEachKey sends each kana off at once and composes nothing. TakesNoKeys lets the keys
    // pass to the field.
    enum class Typing { TakesNoKeys, Kana, Romaji, CommitsEachKey };

    void Install(fcitx::Instance& instance)
    {
        // The handler and the watchers below hold this object's address, so it must stay in place
        // for as long as keys are sent.
        instance.addonManager().addon("testim")->call<fcitx::ITestIM::setHandler>(
            [this](const fcitx::InputMethodEntry& entry, fcitx::KeyEvent& event) {
                // The test input method serves the keyboard too.
                if (entry.uniqueName() == "testim")
                    Key(event);
            });
        // A reset or a switch to another input method ends the composition.
        for (const auto type : {fcitx::EventType::InputContextReset,
                                fcitx::EventType::InputContextSwitchInputMethod}) {
            // A watcher works only while its entry is kept, hence the list.
            Watchers.push_back(instance.watchEvent(
                type, fcitx::EventWatcherPhase::InputMethod, [this](fcitx::Event& event) {
                    // The composition is dropped without a commit, and showing the empty one
                    // clears it in the field too.
                    Composition.clear();
                    Show(*static_cast<fcitx::InputContextEvent&>(event).inputContext());
                }));
        }
    }

    Typing Mode = Typing::TakesNoKeys;
    std::string Composition;
    std::vector<fcitx::Key> Keys;  // the presses it got

private:
    void Key(fcitx::KeyEvent& event)
    {
        // Returning without accepting lets the key go on, so the field types it.
        if (event.isRelease() || Mode == Typing::TakesNoKeys)
            return;
        fcitx::InputContext& ic = *event.inputContext();
        const fcitx::Key key = event.rawKey();
        // Recorded before it is known whether the key will be used, so keys that pass through
        // below are counted too.
        Keys.push_back(key);
        if (key.sym() == FcitxKey_space || key.sym() == FcitxKey_Return) {
            // With no composition, Space and Return belong to the field.
            if (Composition.empty())
                return;
            if (key.sym() == FcitxKey_space) {
                if (Composition == "にほんご")
                    Composition = "日本語";
            } else {
                // The composition is emptied before the commit goes out, so nothing that reacts to
                // the commit finds it still there.
                ic.commitString(std::exchange(Composition, {}));
            }
        } else {
            const std::uint32_t c = fcitx::Key::keySymToUnicode(key.sym());
            if (c < 0x20 || c > 0x7E)
                return;
            std::string kana = Mode == Typing::Romaji ? std::string(1, static_cast<char>(c)) : KanaOf(key);
            if (kana == "゛") {
                // A sound mark joins the kana before it. These kana take three bytes each: にほんこ is
                // 12 bytes, its last three are こ, and they make way for ご, giving にほんご. After a
                // kana not listed here the mark is added as it stands.
                static const std::map<std::string, std::string> voiced = {
                    {"か", "が"}, {"こ", "ご"}, {"と", "ど"}, {"ほ", "ぼ"}};
                const std::string last = Composition.size() >= 3 ? Composition.substr(Composition.size() - 3) : "";
                if (const auto found = voiced.find(last); found != voiced.end())
                    kana = (Composition.erase(Composition.size() - 3), found->second);
            }
            Composition += kana;
            if (Mode == Typing::CommitsEachKey)
                ic.commitString(std::exchange(Composition, {}));
        }
        Show(ic);
        // Marks the key as taken and stops its further handling, so the field does not type it as
        // well.
        event.filterAndAccept();
    }

    static std::string KanaOf(const fcitx::Key& key)
    {
        // Two keys of a Japanese keyboard give the same backslash symbol, and only the key code
        // tells ろ from ー.
        if (key.sym() == FcitxKey_backslash)
            return key.code() == 97 ? "ろ" : "ー";
        static const std::map<char32_t, std::string> kana = {
            {'i', "に"}, {'-', "ほ"}, {'=', "ほ"}, {'y', "ん"}, {'b', "こ"}, {'t', "か"},
            {'s', "と"}, {'3', "あ"}, {'l', "り"}, {'4', "う"}, {'@', "゛"}};
        const char32_t c = fcitx::Key::keySymToUnicode(key.sym());
        // Capitals are looked up as small letters, so a key typed under Caps Lock gives the same
        // kana. A key missing from the table gives "?", which no test expects in a composition.
        const auto found = kana.find(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return found == kana.end() ? "?" : found->second;
    }

    void Show(fcitx::InputContext& ic)
    {
        fcitx::Text text;
        if (!Composition.empty())
            text.append(Composition, fcitx::TextFormatFlag::Underline);
        // An empty text is sent too, since that is what removes the old composition from the
        // field.
        ic.inputPanel().setClientPreedit(text);
        ic.updatePreedit();
    }

    std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> Watchers;
};

FakeKanaInputMethod* TheKanaInputMethod = nullptr;

std::string CurrentInputMethod(FakeClient& client)
{
    // Gives "testim" while the input method is on and "keyboard-us" while it is off, the two
    // entries that main puts into the group.
    return TheInstance->inputMethod(&client);
}

void Configure(const std::string& option, const std::string& value)
{
    fcitx::RawConfig config;
    // Starts from the present settings, so the one option changes and the others keep their
    // values. The tests share one add-on, so each puts back what it changed.
    TheInstance->addonManager().addon("kanakeys")->getConfig()->save(config);
    config.setValueByPath(option, value);
    TheInstance->addonManager().addon("kanakeys")->setConfig(config);
}

TEST(KanaKeysAddon, FixesTheRunInPlaceAndPutsItBack)
{
    using Kind = FakeClient::Kind;
    for (const Kind kind : {Kind::SurroundingText, Kind::NoSurroundingText, Kind::Xim}) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeClient client(kind);
        client.Type(U"ok ");
        // The arrow keys end the run, so "ok " is not part of what the fix looks at. The field's
        // cursor does not move.
        client.Press({{fcitx::Key(FcitxKey_Left)}, {fcitx::Key(FcitxKey_Right)}});
        client.Type(U"3lt@s4");
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "ok ありがとう");
        EXPECT_EQ(CurrentInputMethod(client), "testim");

        // The same key right after a fix undoes it: the five kana go, the six keys return and the
        // keyboard is back.
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "ok 3lt@s4");
        EXPECT_EQ(CurrentInputMethod(client), "keyboard-us");

        // The run is back as it was, so the key fixes it again.
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "ok ありがとう");
        // Turns the input method off again after the last fix, before the client goes.
        TheInstance->deactivate();
    }
}

// The same through fcitx5's own test front end, which checks each commit it gets.
TEST(KanaKeysAddon, FixesTheRunThroughTheTestFrontEnd)
{
    fcitx::AddonInstance* frontend = TheInstance->addonManager().addon("testfrontend");
    const fcitx::ICUUID uuid =
        frontend->call<fcitx::ITestFrontend::createInputContext>("testapp");
    fcitx::InputContext* ic = TheInstance->inputContextManager().findByUUID(uuid);
    ic->focusIn();
    // The front end compares commits with these in the order given: first the fix, then the undo.
    frontend->call<fcitx::ITestFrontend::pushCommitExpectation>("ありがとう");
    frontend->call<fcitx::ITestFrontend::pushCommitExpectation>("3lt@s4");
    for (const char c : std::string("3lt@s4")) {
        frontend->call<fcitx::ITestFrontend::keyEvent>(uuid, Char(c).Key, false);
        frontend->call<fcitx::ITestFrontend::keyEvent>(uuid, Char(c).Key, true);
    }
    int x = 60;
    // The fix takes out six keys and the undo five kana. Only the movement of the rectangle
    // counts, not its place: x goes from 60 to 10 for the fix and from 0 to -40 for the undo.
    for (const int backSpaces : {6, 5}) {
        frontend->call<fcitx::ITestFrontend::keyEvent>(uuid, fcitx::Key(FcitxKey_Henkan), false);
        // The application has applied the BackSpaces, its cursor moving at each.
        for (int i = 0; i < backSpaces; ++i, x -= 10)
            ic->setCursorRect(fcitx::Rect(x, 0, x + 1, 10));
        frontend->call<fcitx::ITestFrontend::keyEvent>(uuid, fcitx::Key(FcitxKey_Henkan), true);
    }
    frontend->call<fcitx::ITestFrontend::destroyInputContext>(uuid);
    TheInstance->deactivate();
}

TEST(KanaKeysAddon, WithoutSurroundingTextBackSpacesComeBeforeTheCommit)
{
    using Kind = FakeClient::Kind;
    for (const Kind kind : {Kind::NoSurroundingText, Kind::Xim}) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeClient client(kind);
        client.Type(U"t@s");
        client.Fix();
        // One BackSpace for each key, all of them before the commit, or they would eat the new
        // kana. The @ joins the t, so the three keys become two kana and the undo below needs only
        // two BackSpaces.
        const std::vector<std::string> fix = {"BackSpace", "BackSpace", "BackSpace",
                                              "commit がと"};
        EXPECT_EQ(client.Log, fix);
        client.Log.clear();
        client.Fix();
        const std::vector<std::string> undo = {"BackSpace", "BackSpace", "commit t@s"};
        EXPECT_EQ(client.Log, undo);
        EXPECT_EQ(client.TextUtf8(), "t@s");
        // The BackSpaces of the undo did not eat the run it put back.
        client.Fix();
        EXPECT_EQ(client.TextUtf8(), "がと");
        TheInstance->deactivate();
    }
}

TEST(KanaKeysAddon, WithSurroundingTextDeletesExactlyTheRun)
{
    FakeClient client(FakeClient::Kind::SurroundingText);
    // This text was put there by the application and not typed, so it is not in the run and the
    // deletion must stop at 3 characters.
    client.SetText(U"see ", 4, 4);
    client.Type(U"t@s");
    client.Fix();
    const std::vector<std::string> fix = {"delete 3", "commit がと"};
    EXPECT_EQ(client.Log, fix);
    EXPECT_EQ(client.TextUtf8(), "see がと");
    TheInstance->deactivate();
}

TEST(KanaKeysAddon, TheKanaWaitForTheClientToTakeTheDeletion)
{
    for (const bool cursorFirst : {false, true}) {
        SCOPED_TRACE(cursorFirst ? "cursor moved first" : "deletion later");
        FakeClient client(FakeClient::Kind::SurroundingText);
        client.DefersDeletion = true;
        client.MovesCursorFirst = cursorFirst;
        client.Type(U"ab 3lt@s4");
        EXPECT_TRUE(client.Fix());
        // Nothing but the deletion has been sent so far. A commit now would go in before the keys
        // are gone, and the late deletion would hit the wrong characters.
        EXPECT_EQ(client.Log, std::vector<std::string>{"delete 6"});
        EXPECT_EQ(client.TextUtf8(), "ab 3lt@s4");
        // The report of the deletion is what the add-on waits for: the kana arrive within this
        // call.
        client.ApplyDeferredDeletion();
        EXPECT_EQ(client.TextUtf8(), "ab ありがとう");
        EXPECT_EQ(CurrentInputMethod(client), "testim");
        TheInstance->deactivate();
    }

    // The fix key again before the client has reported the kana undoes once it does.
    FakeClient late(FakeClient::Kind::SurroundingText);
    late.HoldsCommitReports = true;
    late.Type(U"3lt@s4");
    late.Fix();
    // The key is taken although the undo cannot start yet; the kana stay until the report shows
    // them in the text.
    EXPECT_TRUE(late.Fix());
    EXPECT_EQ(late.TextUtf8(), "ありがとう");
    late.HoldsCommitReports = false;
    late.Report();
    EXPECT_EQ(late.TextUtf8(), "3lt@s4");
    EXPECT_EQ(CurrentInputMethod(late), "keyboard-us");

    // A client that reports its text untouched after the deletion may yet take the
    // characters out: the kana go in before the next key all the same, beside the
    // keys where it never does.
    FakeClient ignoring(FakeClient::Kind::SurroundingText);
    // The deletion is never applied in this part, so the keys stay and the kana land after them.
    ignoring.DefersDeletion = true;
    ignoring.Type(U"3lt@s4");
    ignoring.Fix();
    ignoring.Report();
    ignoring.Type(U"x");
    EXPECT_EQ(ignoring.TextUtf8(), "3lt@s4ありがとうx");
    EXPECT_EQ(CurrentInputMethod(ignoring), "testim");

    // Firefox takes the characters out at once but may report that only with the
    // next key: the kana go in before that key, not after it and not never.
    for (const bool cursorFirst : {false, true}) {
        SCOPED_TRACE(cursorFirst ? "silent, cursor moved first" : "silent");
        FakeClient silent(FakeClient::Kind::SurroundingText);
        silent.Type(U"see 3lt@s4");
        // Set only after typing, so the keys themselves were reported as usual.
        silent.ReportsDeletion = false;
        silent.MovesCursorFirst = cursorFirst;
        silent.Fix();
        EXPECT_EQ(silent.TextUtf8(), "see ");
        silent.ReportsDeletion = true;
        // The press reaches the add-on before the field types x, which leaves room for the kana to
        // go in ahead of it.
        silent.Type(U"x");
        EXPECT_EQ(silent.TextUtf8(), "see ありがとうx");
        TheInstance->deactivate();
    }
}

TEST(KanaKeysAddon, EnglishTheApplicationCorrectedStays)
{
    // Writer capitalises the first word of a sentence as it is typed.
    FakeClient client(FakeClient::Kind::SurroundingText);
    client.Type(U"see the log, 3lt@s4");
    // The text is 13 characters of English and six keys, so the cursor at 19 is at its end. It
    // differs from the typed run only in the S, outside the part to be converted.
    client.SetText(U"See the log, 3lt@s4", 19, 19);
    EXPECT_TRUE(client.Fix());
    EXPECT_EQ(client.TextUtf8(), "See the log, ありがとう");
    EXPECT_TRUE(client.Fix());
    // The undo puts back only the converted part, so the application's capital S survives.
    EXPECT_EQ(client.TextUtf8(), "See the log, 3lt@s4");
    TheInstance->deactivate();
}

TEST(KanaKeysAddon, BackSpaceIsSentOnlyWhereTheKeymapHasIt)
{
    // X key codes of the US layout's keys, and a virtual keyboard's own.
    const Stroke layouts[] = {Char('t', fcitx::KeyStates(), 28), Char('@', fcitx::KeyState::Shift, 11)};
    const Stroke foreign[] = {Char('t', fcitx::KeyStates(), 9), Char('@', fcitx::KeyStates(), 10)};
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own keymap" : "the layout's keymap");
        FakeClient client(FakeClient::Kind::NoSurroundingText);
        const auto& strokes = own ? foreign : layouts;
        client.Press({strokes[0], strokes[1]});
        // With a foreign keymap a BackSpace code could mean some other key. This field offers no
        // other way to delete, so the add-on declines and the text stays.
        EXPECT_EQ(client.Fix(), !own);
        EXPECT_EQ(client.TextUtf8(), own ? "t@" : "が");
        TheInstance->deactivate();
    }
}

TEST(KanaKeysAddon, OnWaylandTheUndoTakesKanaOutByBackSpaceWhereTheKeymapHasIt)
{
    // X key codes of the layout's keys, and a virtual keyboard's own, which may have
    // no BackSpace at all.
    const std::vector<Stroke> layouts = {Char('t', fcitx::KeyStates(), 28), Char('@', fcitx::KeyState::Shift, 11)};
    const std::vector<Stroke> foreign = {Char('t', fcitx::KeyStates(), 9), Char('@', fcitx::KeyStates(), 10)};
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own keymap" : "the layout's keymap");
        FakeClient client(FakeClient::Kind::SurroundingText);
        // The name alone makes the add-on treat this field as a Wayland one; it still reports its
        // text.
        client.Frontend = "wayland_v2";
        client.Press(own ? foreign : layouts);
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "が");
        client.Log.clear();
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "t@");
        // The log was cleared after the fix, so this is the undo's first step. One kana has to go,
        // by BackSpace or by a deletion of 1.
        EXPECT_EQ(client.Log.front(), own ? "delete 1" : "BackSpace");
    }
}

TEST(KanaKeysAddon, EnglishBeforeTheKanaStays)
{
    using Kind = FakeClient::Kind;
    for (const Kind kind : {Kind::SurroundingText, Kind::Xim}) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeClient client(kind);
        client.Type(U"see the log, 3lt@s4");
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "see the log, ありがとう");
        // A field that reports its text gets one deletion instead, so its count is 0. Six is the
        // length of 3lt@s4 alone, so the 13 characters before it are not touched.
        EXPECT_EQ(std::count(client.Log.begin(), client.Log.end(), "BackSpace"),
                  kind == Kind::Xim ? 6 : 0);
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "see the log, 3lt@s4");
        TheInstance->deactivate();
    }
}

TEST(KanaKeysAddon, BreaksEndTheRun)
{
    using Kind = FakeClient::Kind;
    struct Case {
        const char* name;
        // Runs after abc has been typed and before t@. If it ends the run, only t@ converts and
        // abc stays; if not, the whole becomes ちこそが.
        std::function<void(FakeClient&)> between;
        const char* expected;
        Kind kind = Kind::SurroundingText;
    };
    const auto press = [](fcitx::Key key) {
        return [key](FakeClient& client) { client.Press({{key}}); };
    };
    // The keypad's 1 ends the run and is typed into the text, so it stays between the two parts.
    // The reset cases differ in what the field reports: a reset alone does not end the run while
    // the text may still end with it, but a moved cursor does.
    const Case cases[] = {
        {"Left", press(fcitx::Key(FcitxKey_Left)), "abcが"},
        {"Home", press(fcitx::Key(FcitxKey_Home)), "abcが"},
        {"Page_Down", press(fcitx::Key(FcitxKey_Page_Down)), "abcが"},
        {"Return", press(fcitx::Key(FcitxKey_Return)), "abcが"},
        {"Tab", press(fcitx::Key(FcitxKey_Tab)), "abcが"},
        {"Escape", press(fcitx::Key(FcitxKey_Escape)), "abcが"},
        {"Delete", press(fcitx::Key(FcitxKey_Delete)), "abcが"},
        {"Ctrl+a", press(fcitx::Key("Control+a")), "abcが"},
        {"Alt+x", press(fcitx::Key("Alt+x")), "abcが"},
        {"keypad", press(fcitx::Key(FcitxKey_KP_1)), "abc1が"},
        {"focus", [](FakeClient& c) { c.focusOut(); c.focusIn(); }, "abcが"},
        {"reset with no surrounding text", [](FakeClient& c) { c.reset(); }, "abcが",
         Kind::NoSurroundingText},
        {"reset and a cursor moved", [](FakeClient& c) { c.reset(); c.SetText(U"abc", 1, 1); },
         "aがbc"},
        // Firefox resets after every key it applies.
        {"reset, no break while the text ends with the run", [](FakeClient& c) { c.reset(); },
         "ちこそが"},
        {"reset, the text reported late", [](FakeClient& c) { c.reset(); c.ReportOnly(U"ab", 2); },
         "ちこそが"},
        {"commit", [](FakeClient& c) { c.commitString("漢"); }, "abc漢が"},
        {"Shift, no break", press(fcitx::Key(FcitxKey_Shift_L)), "ちこそが"},
        {"Caps Lock, no break", press(fcitx::Key(FcitxKey_Caps_Lock)), "ちこそが"},
        {"BackSpace takes a key off", [](FakeClient& c) { c.Type(U"x"); c.Press({{fcitx::Key(FcitxKey_BackSpace)}}); }, "ちこそが"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClient client(c.kind);
        client.Type(U"abc");
        c.between(client);
        client.Type(U"t@");
        // The run holds at least t@ in every case, so the fix is taken whether or not the earlier
        // keys still belong to it.
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), c.expected);
        TheInstance->deactivate();
    }
}

TEST(KanaKeysAddon, EachKeyConvertsAsItWasTyped)
{
    const fcitx::KeyStates caps = fcitx::KeyState::CapsLock;
    struct Case {
        const char* name;
        std::vector<Stroke> strokes;
        const char* expected;
    };
    // A capital under Caps Lock is the plain key, and a capital without it the shifted one: E
    // gives い and ぃ. A backslash is told by its key code, 132 for ー and 97 for ろ; with code 0 the
    // setting decides, which is ー here.
    const Case cases[] = {
        {"Caps Lock on mid-run",
         {Char('3'), Char('l'), Char('T', caps), Char('@', caps), Char('S', caps), Char('4')},
         "ありがとう"},
        {"E with and without Caps Lock", {Char('E'), Char('E', caps)}, "ぃい"},
        {"the ¥ key", {Char('-'), Char('\\', fcitx::KeyStates(), 132)}, "ほー"},
        {"the ろ key", {Char('-'), Char('\\', fcitx::KeyStates(), 97)}, "ほろ"},
        {"an unknown backslash follows the setting", {Char('\\')}, "ー"},
        {"space", {Char('a'), Char(' '), Char('a')}, "ち\u3000ち"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClient client(FakeClient::Kind::SurroundingText);
        client.Press(c.strokes);
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), c.expected);
        TheInstance->deactivate();
    }
}

TEST(KanaKeysAddon, SelectionIsConvertedInPlace)
{
    FakeClient client(FakeClient::Kind::SurroundingText);
    // Characters 1 to 6 are selected, so the brackets and the backslash after them must stay.
    // Nothing was typed, so the text to convert can come only from the selection.
    client.SetText(U"[3lt@s4]\\", 1, 7);
    EXPECT_TRUE(client.Fix());
    EXPECT_EQ(client.TextUtf8(), "[ありがとう]\\");
    // After the fix nothing is selected any more, yet the key still finds the kana and puts the
    // old text back.
    EXPECT_TRUE(client.Fix());
    EXPECT_EQ(client.TextUtf8(), "[3lt@s4]\\");

    // Text taken from a selection carries no key codes, so its backslash follows the setting: ろ
    // here instead of ー.
    Configure("Backslash", "Ro");
    client.SetText(U"-\\", 0, 2);
    EXPECT_TRUE(client.Fix());
    EXPECT_EQ(client.TextUtf8(), "ほろ");
    Configure("Backslash", "Choonpu");
    TheInstance->deactivate();
}

TEST(KanaKeysAddon, LeavesTextAloneWhenItCannotBeSure)
{
    {
        SCOPED_TRACE("password field");
        FakeClient client(FakeClient::Kind::Password);
        client.Type(U"3lt@s4");
        // The add-on must not take the key in a password field at all, so it goes on to the
        // application.
        EXPECT_FALSE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "3lt@s4");
    }
    {
        SCOPED_TRACE("text changed behind the add-on's back");
        FakeClient client(FakeClient::Kind::SurroundingText);
        client.Type(U"3lt@s4");
        // The text no longer ends with the run that was typed, so replacing six characters before
        // the cursor would hit the wrong ones. The empty log shows that nothing was sent.
        client.SetText(U"3lt@s4!", 7, 7);
        EXPECT_FALSE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "3lt@s4!");
        EXPECT_TRUE(client.Log.empty());
    }
    {
        SCOPED_TRACE("nothing typed");
        FakeClient client(FakeClient::Kind::SurroundingText);
        EXPECT_FALSE(client.Fix());
    }
    {
        SCOPED_TRACE("undo after the text changed");
        FakeClient client(FakeClient::Kind::SurroundingText);
        client.Type(U"t@");
        client.Fix();
        // The undo is bound by the same rule: the kana must still stand before the cursor, and
        // here an x has come between.
        client.SetText(U"がx", 2, 2);
        EXPECT_FALSE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "がx");
        TheInstance->deactivate();
    }
    {
        SCOPED_TRACE("another key between the fix and the undo");
        FakeClient client(FakeClient::Kind::NoSurroundingText);
        client.Type(U"t@");
        client.Fix();
        TheInstance->deactivate();
        // This field reports no text, so the add-on cannot check what stands before the cursor. A
        // key that may have moved it has to end the chance to undo.
        client.Press({{fcitx::Key(FcitxKey_Right)}});
        EXPECT_FALSE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "が");
    }
}

TEST(KanaKeysAddon, SettingsAreDescribedForTheConfigurationTool)
{
    fcitx::RawConfig description;
    TheInstance->addonManager().addon("kanakeys")->getConfig()->dumpDescription(description);
    // A missing path gives "(none)", so a failed comparison shows what was missing instead of
    // following a null pointer.
    const auto value = [&description](const std::string& path) {
        const std::string* found = description.valueByPath("KanaKeysConfig/" + path);
        return found ? *found : std::string("(none)");
    };
    // The numbers in these paths count from 0, so Enum/1 and EnumI18n/1 are the second choice.
    EXPECT_EQ(value("FixKeys/DefaultValue/0"), "Henkan");
    EXPECT_EQ(value("ActivateAfterFix/Type"), "Boolean");
    EXPECT_EQ(value("Backslash/Type"), "Enum");
    EXPECT_EQ(value("Backslash/Enum/1"), "Ro");
    EXPECT_EQ(value("Backslash/EnumI18n/1"), "「ろ」にする (ろ, ro)");
    EXPECT_EQ(value("AfterFix/DefaultValue"), "TypeAgain");
    EXPECT_EQ(value("AfterFix/EnumI18n/1"), "かなを確定する (Commit the kana)");
}

TEST(KanaKeysAddon, TurningTheInputMethodOnIsASetting)
{
    // With the option off the fix still runs, but the keyboard stays as it was.
    Configure("ActivateAfterFix", "False");
    FakeClient client(FakeClient::Kind::SurroundingText);
    client.Type(U"t@");
    client.Fix();
    EXPECT_EQ(CurrentInputMethod(client), "keyboard-us");
    Configure("ActivateAfterFix", "True");
}

TEST(KanaKeysAddon, TheKanaWaitInTheInputMethodsComposition)
{
    FakeKanaInputMethod& im = *TheKanaInputMethod;
    im.Mode = FakeKanaInputMethod::Typing::Kana;
    using Kind = FakeClient::Kind;
    for (const Kind kind : {Kind::SurroundingText, Kind::NoSurroundingText, Kind::Xim}) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeClient client(kind);
        client.Type(U"ok i-yb@");
        // Drops the keys of earlier rounds, so the count below is of those the add-on types for
        // this fix.
        im.Keys.clear();
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "ok ");
        // Five keys give four kana: i に, - ほ, y ん, b こ, and @ turns こ into ご. They are still in
        // the composition, so the field's own text ends after "ok ".
        EXPECT_EQ(im.Composition, "にほんご");
        EXPECT_EQ(client.Preedit, "にほんご");
        EXPECT_EQ(im.Keys.size(), 5U);
        EXPECT_EQ(CurrentInputMethod(client), "testim");

        // The fix key again clears the composition and puts back the keys.
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(client.TextUtf8(), "ok i-yb@");
        EXPECT_EQ(im.Composition, "");
        EXPECT_EQ(client.Preedit, "");
        EXPECT_EQ(CurrentInputMethod(client), "keyboard-us");

        // The keys the add-on typed were not taken as the user's: the run is as it was.
        EXPECT_TRUE(client.Fix());
        EXPECT_EQ(im.Composition, "にほんご");
        // The composition behaves as if the user had typed it: Space converts it and Return
        // commits the result into the field.
        client.Press({{fcitx::Key(FcitxKey_space)}, {fcitx::Key(FcitxKey_Return)}});
        EXPECT_EQ(client.TextUtf8(), "ok 日本語");
        TheInstance->deactivate();
    }

    // English before the kana is committed as it stands, and so is a selection's
    // start that goes before a space.
    FakeClient client(Kind::SurroundingText);
    client.Type(U"see the log, i-yb@");
    client.Fix();
    EXPECT_EQ(client.TextUtf8(), "see the log, ");
    EXPECT_EQ(im.Composition, "にほんご");
    TheInstance->deactivate();
    // The 12 selected characters are six keys, a space and five keys. A space typed into a
    // composition would convert it, so the part up to the space is committed, the space as a wide
    // one, and only the last five keys are typed again.
    client.SetText(U"[3lt@s4 i-yb@]", 1, 13);
    client.Fix();
    EXPECT_EQ(client.TextUtf8(), "[ありがとう\u3000]");
    EXPECT_EQ(im.Composition, "にほんご");
    // The undo has to clear the composition and also remove the six characters committed before
    // it.
    client.Fix();
    EXPECT_EQ(client.TextUtf8(), "[3lt@s4 i-yb@]");
    TheInstance->deactivate();
    // The object is shared, so the mode is put back; the tests that expect commits need an input
    // method that takes no keys.
    im.Mode = FakeKanaInputMethod::Typing::TakesNoKeys;
}

TEST(KanaKeysAddon, EachKeyGoesToTheInputMethodAsItWasTyped)
{
    FakeKanaInputMethod& im = *TheKanaInputMethod;
    im.Mode = FakeKanaInputMethod::Typing::Kana;
    const fcitx::KeyStates caps = fcitx::KeyState::CapsLock;
    // Each stroke differs from the others in symbol, state or code, so a key sent on without one
    // of them is noticed. The two backslashes differ in the code alone.
    const std::vector<Stroke> strokes = {Char('T', caps, 28), Char('@', fcitx::KeyStates(), 34),
                                         Char('\\', fcitx::KeyStates(), 132),
                                         Char('\\', fcitx::KeyStates(), 97),
                                         Char('=', fcitx::KeyState::Shift, 20)};
    FakeClient client(FakeClient::Kind::SurroundingText);
    client.Press(strokes);
    im.Keys.clear();
    client.Fix();
    // Stops the test on a different count, since the loop indexes both lists with the same number.
    ASSERT_EQ(im.Keys.size(), strokes.size());
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        EXPECT_EQ(im.Keys[i].sym(), strokes[i].Key.sym()) << i;
        EXPECT_EQ(im.Keys[i].states(), strokes[i].Key.states()) << i;
        EXPECT_EQ(im.Keys[i].code(), strokes[i].Key.code()) << i;
    }
    // "=" is the ほ key's, as the keyboard has it.
    EXPECT_EQ(im.Composition, "がーろほ");
    // The whole run went into the composition, so the field itself is empty.
    EXPECT_EQ(client.TextUtf8(), "");
    TheInstance->deactivate();
    im.Mode = FakeKanaInputMethod::Typing::TakesNoKeys;
}

TEST(KanaKeysAddon, WhereTheInputMethodShowsOtherKanaTheKanaAreCommitted)
{
    FakeKanaInputMethod& im = *TheKanaInputMethod;
    using Typing = FakeKanaInputMethod::Typing;
    struct Case {
        const char* name;
        Typing typing;
        const char* afterFix;
    };
    // Three reasons to commit instead of composing: the composition shows i-yb@ and not the kana,
    // a key is committed at once, or the setting asks for it. The outcome must be the same in all
    // of them.
    const Case cases[] = {
        {"romaji typing", Typing::Romaji, "TypeAgain"},
        {"an input method that commits a key", Typing::CommitsEachKey, "TypeAgain"},
        {"the setting", Typing::Kana, "CommitKana"},
    };
    using Kind = FakeClient::Kind;
    for (const Case& c : cases) {
        for (const Kind kind : {Kind::SurroundingText, Kind::Xim}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(kind)));
            im.Mode = c.typing;
            Configure("AfterFix", c.afterFix);
            FakeClient client(kind);
            client.Type(U"ok i-yb@");
            EXPECT_TRUE(client.Fix());
            // The kana appear once. Anything the input method composed or committed while the
            // add-on tried it must not be left in the text as well.
            EXPECT_EQ(client.TextUtf8(), "ok にほんご");
            EXPECT_EQ(im.Composition, "");
            EXPECT_EQ(CurrentInputMethod(client), "testim");
            EXPECT_TRUE(client.Fix());
            // The undo works as after a plain commit: four kana out, five keys back.
            EXPECT_EQ(client.TextUtf8(), "ok i-yb@");
            TheInstance->deactivate();
        }
    }
    // Both the mode and the setting are shared with later tests, so both are put back.
    im.Mode = Typing::TakesNoKeys;
    Configure("AfterFix", "TypeAgain");
}

TEST(KanaKeysAddon, ALongRunIsTypedAgainInPart)
{
    FakeKanaInputMethod& im = *TheKanaInputMethod;
    im.Mode = FakeKanaInputMethod::Typing::Kana;
    FakeClient client(FakeClient::Kind::SurroundingText);
    client.Type(std::u32string(300, U'b'));
    client.Fix();
    // The last 256 keys are typed again and the 44 before them are committed as kana, so no key is
    // lost at the limit.
    EXPECT_EQ(client.TextUtf8(), ToUtf8(std::u32string(300 - 256, U'こ')));
    EXPECT_EQ(im.Composition, ToUtf8(std::u32string(256, U'こ')));
    TheInstance->deactivate();
    im.Mode = FakeKanaInputMethod::Typing::TakesNoKeys;
}

TEST(KanaKeysAddon, TheRunIsBounded)
{
    FakeClient client(FakeClient::Kind::SurroundingText);
    client.Type(std::u32string(5000, U'a'));
    EXPECT_TRUE(client.Fix());
    // The add-on remembers the last 4096 keys, so the first 904 letters stay as typed. The input
    // method takes no keys in this test, so the kana are committed and none are left composing.
    std::u32string expected = std::u32string(5000 - 4096, U'a') + std::u32string(4096, U'ち');
    EXPECT_EQ(client.TextUtf8(), ToUtf8(expected));
    TheInstance->deactivate();
}

}  // namespace

int main(int argc, char* argv[])
{
    testing::InitGoogleTest(&argc, argv);
    return RunInTestInstance("testim,testfrontend,testui,kanakeys", "default=2,kanakeys=5",
                             [](fcitx::Instance& instance) {
        // The tests run inside this callback, in the instance's event loop, and reach the instance
        // through this pointer.
        TheInstance = &instance;
        fcitx::InputMethodGroup group = instance.inputMethodManager().currentGroup();
        // The order matters: the first entry is what fcitx5 uses while input is inactive, so
        // turning the input method off leads to the keyboard, and turning it on to testim.
        group.inputMethodList().clear();
        group.inputMethodList().push_back(fcitx::InputMethodGroupItem("keyboard-us"));
        group.inputMethodList().push_back(fcitx::InputMethodGroupItem("testim"));
        group.setDefaultInputMethod("");
        instance.inputMethodManager().setGroup(group);
        // Asks for the add-on to be loaded if it is not yet. Without it each test would follow a
        // null pointer, so the run ends here with status 1.
        if (instance.addonManager().addon("kanakeys", true) == nullptr) {
            ADD_FAILURE() << "the kanakeys add-on did not load";
            return 1;
        }
        FakeKanaInputMethod im;
        im.Install(instance);
        // The object is local to this callback, which lasts until all the tests have run, so the
        // pointer stays good for them.
        TheKanaInputMethod = &im;
        // The result is passed on through RunInTestInstance and becomes the program's exit status.
        return RUN_ALL_TESTS();
    });
}
