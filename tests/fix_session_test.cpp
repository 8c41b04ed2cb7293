// The fix's session against scripted clients, each behaving as an application was
// seen to: when it applies what it is sent, what it reports and when. Time is the
// fake's own, so that the waits the session asks for can be checked to the
// millisecond without waiting.
#include "session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <utf8.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "fake_input_method.h"
#include "keymap.h"

namespace {

using kanakeys::fix::ClientTraits;
using kanakeys::fix::CursorRect;
using kanakeys::fix::Key;
using kanakeys::fix::KeyEvent;
using kanakeys::fix::Session;
using kanakeys::fix::Settings;
using kanakeys::fix::SurroundingText;
using kanakeys::fix::Timer;

// How a client takes a deletion of the text before its cursor.
enum class Deletion {
    AtOnce,       // applies it and reports its text (GTK 3, Qt)
    Silently,     // applies it and reports nothing until the next key (GTK 4, Firefox)
    CursorFirst,  // reports the cursor moved to the characters' start, then applies it
                  // silently (Firefox)
    Refuses,      // reports its text untouched
    Late,         // applies it, but reports its text untouched until after a pause
                  // (Firefox at times)
    DropsTrailingSpaces,  // applies it and reports the text less the spaces that end it
                          // (LibreOffice Writer)
};

// One application's text field, as it was seen to behave.
struct Script {
    const char* Name;
    bool ReportsText = true;  // it has surrounding text; else the fix sends BackSpaces
    Deletion Deletes = Deletion::AtOnce;
    bool ReportsCommits = true;
    // Without surrounding text: the BackSpaces come back through the front-end before
    // the client applies them (XIM), or they reach the client this late (GDK's queue).
    bool ReturnsForwardedKeys = false;
    std::uint64_t BackSpacesLate = 0;
    bool ReportsCursor = true;  // moves its cursor for each BackSpace it applies
    bool ResetsAfterEachKey = false;  // Firefox
    // Reports each key's text before its cursor has moved past the key (Firefox).
    bool CursorLagsText = false;
    bool Wayland = false;
    // Reports a space that ends the text as U+00A0 (Gecko's HTML editor).
    bool NoBreakSpaceAtEnd = false;
    // Reports the input method's composition as text after the cursor (Firefox, Writer).
    bool ReportsComposition = false;
    // Reports a composition on its way out with the cursor inside it (Firefox).
    bool CursorInDroppedComposition = false;
    // Reports the composition as text before the cursor, and ignores a deletion
    // while that composition is on its way out (Writer on Debian 13).
    bool CompositionBeforeCursor = false;
};

class ScriptedClient final : public ClientWithInputMethod {
public:
    explicit ScriptedClient(const Script& script) : Script_(script)
    {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{.rules = nullptr, .model = nullptr, .layout = "jp",
                                   .variant = nullptr, .options = nullptr};
        Keymap.reset(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        xkb_context_unref(context);
    }

    // The text as the application shows it, the cursor at the end of Before.
    std::string Before;
    std::string After;
    std::uint64_t Now = 0;  // in microseconds
    // When the client last changed its text, and when the session last asked for a
    // wake-up.
    std::uint64_t LastChange = 0;
    std::string ShownComposition;  // the composition as the client reports it
    // Until then it reports the text before its cursor as it was.
    std::string StaleBefore;
    std::uint64_t StaleUntil = 0;
    bool Password = false;
    std::vector<std::string> Sent;  // what the session sent, in order

    Session* Session_ = nullptr;
    Script Script_;

    // Types the characters: each key goes through the session, the client applies
    // it and reports as it does.
    void Type(std::u16string_view text)
    {
        const auto keys = kanakeys::fix::KeysOf(Keymap.get(), text, false, false);
        ASSERT_TRUE(keys);
        for (const auto& key : *keys) {
            if (!Press(key.Key)) {
                if (Script_.ReportsComposition)
                    Report();
                continue;
            }
            Before += static_cast<char>(key.Key.Sym);
            LastChange = Now;
            if (Script_.ResetsAfterEachKey)
                Session_->OnReset();
            if (Script_.CursorLagsText)
                Report(1);
            if (!ReportsWithKeys())
                Report();
            Settle(Now + 40'000);
        }
    }

    // Returns whether the key reached the client; an input method that is on takes
    // the keys the session does not.
    bool Press(const Key& key, bool fixKey = false, bool typeBackKey = false)
    {
        // Such a client reports its text with each key, as it was before the key.
        if (ReportsWithKeys())
            Report();
        KeyEvent event{.Key = key, .FixKey = fixKey, .FixSym = fixKey || typeBackKey,
                       .TypeBackKey = typeBackKey};
        const bool reached = !Session_->OnKey(event) && !Im.On;
        if (reached)
            Session_->OnKeyTyped(event);
        else if (Im.On && !event.FixSym)
            ImType(static_cast<char>(key.Sym));
        event.Release = true;
        if (!Session_->OnKey(event) && reached)
            Session_->OnKeyTyped(event);
        return reached;
    }

    // The fix key, then what follows until the client is quiet, for at most two seconds.
    void Fix(bool typeBack = false)
    {
        Press({.Sym = XKB_KEY_Henkan, .Code = 100, .Shift = typeBack}, !typeBack, typeBack);
        Released = Now;
        Settle(Now + 2'000'000);
    }

    // Runs what is due until the time given.
    void Settle(std::uint64_t until)
    {
        while (!Queue.empty() && Queue.begin()->first.first <= until) {
            auto first = Queue.begin();
            Now = std::max(Now, first->first.first);
            auto action = std::move(first->second);
            Queue.erase(first);
            action();
        }
        Now = until;
    }

    bool ReportsWithKeys() const
    {
        return Script_.Deletes == Deletion::Silently || Script_.Deletes == Deletion::CursorFirst;
    }

    // How long after the fix key's release the text last changed.
    std::uint64_t SinceRelease() const { return LastChange - Released; }

    // Reports the text, the cursor that many characters short of where it is.
    void Report(unsigned int cursorLag = 0)
    {
        std::string before = Now < StaleUntil ? StaleBefore : Before;
        if (Script_.NoBreakSpaceAtEnd && before.ends_with(' ') && After.empty())
            before.replace(before.size() - 1, 1, "\u00A0");
        std::string shown = Script_.ReportsComposition ? ShownComposition : "";
        if (Script_.CursorInDroppedComposition && Im.Composition.empty() && !shown.empty()) {
            // Its first character before the cursor.
            auto second = shown.begin();
            utf8::next(second, shown.end());
            before.append(shown.begin(), second);
            shown.erase(shown.begin(), second);
        }
        if (Script_.CompositionBeforeCursor)
            before += std::exchange(shown, "");
        const unsigned int cursor = Characters(before) - cursorLag;
        const std::string after = shown + After;
        Reported = {.Valid = Script_.ReportsText, .Capable = Script_.ReportsText,
                    .Text = before + after, .Cursor = cursor, .Anchor = cursor};
        if (Script_.ReportsText)
            Session_->OnTextReported();
    }

    ClientTraits Traits() const override
    {
        return {.X11Display = !Script_.Wayland,
                .Wayland = Script_.Wayland,
                .ReturnsForwardedKeys = Script_.ReturnsForwardedKeys};
    }
    bool IsPassword() const override { return Password; }
    SurroundingText Surrounding() const override { return Reported; }
    CursorRect Cursor() const override { return {static_cast<int>(ShownCursor), 0, 1, 10}; }
    xkb_keymap* ServerKeymap() override { return Keymap.get(); }
    xkb_keymap* LayoutKeymap() override { return Keymap.get(); }

    void DeleteBeforeCursor(std::size_t characters) override
    {
        Sent.push_back("delete " + std::to_string(characters));
        Later(0, [this, characters] {
            const std::string before = Before;
            if (Script_.CompositionBeforeCursor && !ShownComposition.empty()) {
                Report();
                return;
            }
            switch (Script_.Deletes) {
            case Deletion::Refuses:
                Report();
                return;
            case Deletion::Late:
                StaleBefore = Before;
                StaleUntil = Now + 500'000;
                Drop(characters);
                Report();
                Later(500'000, [this] { Report(); });
                return;
            case Deletion::CursorFirst:
                // The cursor at the start of the characters, the text as it was.
                Drop(characters);
                Reported.Cursor = Characters(Before);
                Reported.Anchor = Reported.Cursor;
                Reported.Text = Before + before.substr(Before.size()) + After;
                Session_->OnTextReported();
                return;
            case Deletion::Silently:
                Drop(characters);
                return;
            case Deletion::DropsTrailingSpaces: {
                Drop(characters);
                const std::string shown = Before.substr(0, Before.find_last_not_of(' ') + 1);
                Reported = {.Valid = true, .Capable = true, .Text = shown + After,
                            .Cursor = Characters(shown), .Anchor = Characters(shown)};
                Session_->OnTextReported();
                return;
            }
            case Deletion::AtOnce:
                Drop(characters);
                Report();
                return;
            }
        });
    }

    void ForwardKey(const Key& key, bool release) override
    {
        const bool backSpace = key.Sym == XKB_KEY_BackSpace;
        Sent.push_back(std::string(release ? "release " : "press ")
                       + (backSpace ? "BackSpace" : std::string(1, static_cast<char>(key.Sym))));
        if (Script_.ReturnsForwardedKeys) {
            // Back through the front-end first, then applied.
            Later(0, [this, key, release] {
                KeyEvent event{.Key = key, .Release = release};
                if (!Session_->OnKey(event))
                    Session_->OnKeyTyped(event);
                if (!release)
                    Apply(key);
            });
            return;
        }
        if (!release)
            Later(Script_.BackSpacesLate, [this, key] { Apply(key); });
    }

    void Commit(const std::string& text) override
    {
        Sent.push_back("commit " + text);
        Later(0, [this, text] {
            Before += text;
            ShownCursor = Characters(Before);
            LastChange = Now;
            if (Script_.ReportsCommits)
                Report();
        });
    }

    void Wake(Timer timer, std::uint64_t microseconds) override
    {
        const int generation = ++Generation[timer];
        Later(microseconds, [this, timer, generation] {
            if (Generation[timer] == generation)
                Session_->OnTimer(timer);
        });
    }
    void CancelWake(Timer timer) override { ++Generation[timer]; }

    bool TypeAgain(std::span<const Key> keys, std::string_view composition) override
    {
        Sent.push_back("type " + std::to_string(keys.size()) + " keys again");
        Im.Typed.clear();
        for (const Key& key : keys)
            ImType(static_cast<char>(key.Sym));
        return Im.Composition == composition;
    }
    void ClearComposition() override
    {
        Im.Clear();
        // Firefox may report the composition gone only after what it is sent next.
        Later(10'000, [this] {
            ShownComposition.clear();
            Report();
        });
    }

    // A key into the input method that is on, and what it commits with it.
    void ImType(char key)
    {
        if (const auto committed = Im.Type(key)) {
            Session_->OnCommitted(*committed);
            Before += *committed;
            Report();
        }
        if (Im.Composes)
            ShownComposition = Im.Composition;
    }

private:
    static unsigned int Characters(const std::string& text)
    {
        return static_cast<unsigned int>(utf8::distance(text.begin(), text.end()));
    }

    void Drop(std::size_t characters)
    {
        auto end = Before.end();
        for (std::size_t i = 0; i < characters && end != Before.begin(); ++i)
            utf8::prior(end, Before.begin());
        Before.erase(end, Before.end());
        LastChange = Now;
    }

    void Apply(const Key& key)
    {
        if (key.Sym == XKB_KEY_BackSpace) {
            ApplyBackSpace();
            return;
        }
        Before += static_cast<char>(key.Sym);
        ShownCursor = Characters(Before);
        LastChange = Now;
    }

    void ApplyBackSpace()
    {
        Drop(1);
        ShownCursor = Characters(Before);
        if (Script_.ReportsCursor)
            Session_->OnCursorMoved();
    }

    void Later(std::uint64_t microseconds, std::function<void()> action)
    {
        Queue.emplace(std::pair{Now + microseconds, Sequence++}, std::move(action));
    }

    struct KeymapUnref {
        void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    };

    std::unique_ptr<xkb_keymap, KeymapUnref> Keymap;
    SurroundingText Reported;
    std::size_t ShownCursor = 0;
    std::uint64_t Released = 0;
    std::map<std::pair<std::uint64_t, int>, std::function<void()>> Queue;
    int Sequence = 0;
    std::map<Timer, int> Generation;
};

// A client with the session the front-end would give it.
struct Fixture {
    explicit Fixture(const Script& script) : Client(script), Session_(Client, Settings_)
    {
        Client.Session_ = &Session_;
    }
    Settings Settings_{.ActivateAfterFix = false};
    ScriptedClient Client;
    Session Session_;
};

const Script QtLineEdit{.Name = "Qt line edit, GTK 3 entry"};
const Script Chromium{.Name = "Chromium: no surrounding text, BackSpaces late through GDK, no cursor",
                      .ReportsText = false, .BackSpacesLate = 60'000, .ReportsCursor = false};
const Script Vte{.Name = "VTE: no surrounding text, BackSpaces late, the cursor moves for each",
                 .ReportsText = false, .BackSpacesLate = 60'000};
const Script XtermXim{.Name = "xterm over XIM: the BackSpaces come back through the front-end",
                      .ReportsText = false, .ReturnsForwardedKeys = true};
const Script Gtk4Wayland{.Name = "GTK 4 on Wayland: the report comes inside a batch of the client's state",
                         .Wayland = true};

const Script Clients[] = {
    QtLineEdit,
    {.Name = "GTK 4 entry: reports the deletion only with the next key",
     .Deletes = Deletion::Silently, .ReportsCommits = false},
    {.Name = "Firefox: moves the cursor first, resets after each key, reports late",
     .Deletes = Deletion::CursorFirst, .ReportsCommits = false, .ResetsAfterEachKey = true,
     .CursorLagsText = true},
    {.Name = "LibreOffice Writer: reports a paragraph without its trailing spaces",
     .Deletes = Deletion::DropsTrailingSpaces},
    {.Name = "Thunderbird's editor: a space that ends the text comes back as U+00A0",
     .NoBreakSpaceAtEnd = true},
    Chromium,
    Vte,
    XtermXim,
    Gtk4Wayland,
};

TEST(FixSession, EachClientGetsTheKanaAtOnceAndTheUndoPutsTheKeysBack)
{
    for (const Script& script : Clients) {
        SCOPED_TRACE(script.Name);
        Fixture fixture(script);
        ScriptedClient& client = fixture.Client;
        client.Type(u"see the log, 3lt@s4");
        client.Fix();
        EXPECT_EQ(client.Before, "see the log, ありがとう");
        // Within a moment of the key, with no other key.
        EXPECT_LE(client.SinceRelease(), 250'000u);
        client.Fix();
        EXPECT_EQ(client.Before, "see the log, 3lt@s4");
    }
}

TEST(FixSession, WhatTheClientKeepsStandsBesideTheKanaAndTheUndoTakesOutOnlyThose)
{
    // A client that shows its text untouched may yet take the characters out later:
    // the kana go in all the same, since keys beside them lose nothing.
    Fixture fixture({.Name = "refuses", .Deletes = Deletion::Refuses});
    ScriptedClient& client = fixture.Client;
    client.Type(u"3lt@s4");
    client.Fix();
    EXPECT_EQ(client.Before, "3lt@s4ありがとう");
    EXPECT_EQ(client.Sent, (std::vector<std::string>{"delete 6", "commit ありがとう"}));
    // The undo then takes out the kana alone.
    client.Script_.Deletes = Deletion::AtOnce;
    client.Fix();
    EXPECT_EQ(client.Before, "3lt@s4");
    EXPECT_EQ(client.Sent.back(), "delete 5");
}

TEST(FixSession, BackSpacesGoBeforeTheCommitAndThePressesAloneWhereAsked)
{
    // Chromium's BackSpaces land 60 ms late: the commit must come after them.
    Fixture fixture(Chromium);
    ScriptedClient& client = fixture.Client;
    client.Type(u"3lt@s4");
    client.Fix();
    EXPECT_EQ(client.Sent.back(), "commit ありがとう");
    EXPECT_EQ(client.Sent.size(), 13u);  // six presses and releases, then the commit
    EXPECT_EQ(client.Before, "ありがとう");
}

TEST(FixSession, AKeyTypedWhileTheBackSpacesAreOnTheirWayGoesAfterTheKana)
{
    // Chromium applies the BackSpaces 60 ms late, and a commit made on the next key
    // would pass them: that key waits and goes in after the kana, as typed.
    for (const Script& script : {Chromium, Vte, XtermXim}) {
        SCOPED_TRACE(script.Name);
        Fixture fixture(script);
        ScriptedClient& client = fixture.Client;
        client.Type(u"3lt@s4");
        client.Press({.Sym = XKB_KEY_Henkan, .Code = 100}, true);
        client.Type(u"x");
        client.Settle(client.Now + 2'000'000);
        EXPECT_EQ(client.Before, "ありがとうx");
    }
}

TEST(FixSession, TheKanaGoIntoAJapaneseInputMethodsComposition)
{
    Fixture fixture(QtLineEdit);
    fixture.Settings_ = {.ActivateAfterFix = true, .TypeAgain = true};
    ScriptedClient& client = fixture.Client;
    client.Im.Composes = true;
    client.Type(u"ok i-yb@");
    client.Fix();
    EXPECT_TRUE(client.Im.On);
    EXPECT_EQ(client.Im.Composition, "にほんご");
    EXPECT_EQ(client.Before, "ok ");
    // The undo drops the composition and turns the input method off again.
    client.Fix();
    EXPECT_EQ(client.Im.Composition, "");
    EXPECT_FALSE(client.Im.On);
    EXPECT_EQ(client.Before, "ok i-yb@");
}

TEST(FixSession, TheUndoKeepsTheCompositionUntilItCanBeMade)
{
    // A client that has not reported the fix's commit yet: the undo waits for it,
    // and the kana typed again stay in the composition meanwhile.
    Fixture fixture({.Name = "reports no commits", .ReportsCommits = false});
    fixture.Settings_ = {.ActivateAfterFix = true, .TypeAgain = true};
    ScriptedClient& client = fixture.Client;
    client.Im.Composes = true;
    client.Type(u"3lt@s4 i-yb@");
    client.Fix();
    ASSERT_EQ(client.Before + "[" + client.Im.Composition + "]", "ありがとう　[にほんご]");
    client.Fix();
    EXPECT_EQ(client.Before + "[" + client.Im.Composition + "]", "ありがとう　[にほんご]");
    // A key before the client shows the commit ends the undo; the composition goes on.
    client.Type(u"x");
    EXPECT_EQ(client.Before + "[" + client.Im.Composition + "]", "ありがとう　[にほんごさ]");
}

TEST(FixSession, OnWaylandKanaGoByBackSpace)
{
    // GTK 4.8 takes a deletion of kana wrongly, and GTK 3 in other units; both take
    // BackSpaces right. The undo of a fix takes the kana out, and so does the
    // type-back of what the input method committed.
    for (const bool typeBack : {false, true}) {
        SCOPED_TRACE(typeBack ? "type-back" : "undo");
        Fixture fixture(Gtk4Wayland);
        ScriptedClient& client = fixture.Client;
        if (typeBack) {
            client.Im.On = client.Im.Composes = client.Im.Converts = true;
            client.Type(u"git status");
            ASSERT_EQ(client.Before, "変(きにか)");
        } else {
            client.Type(u"3lt@s4");
            client.Fix();
        }
        client.Sent.clear();
        client.Fix(typeBack);
        ASSERT_FALSE(client.Sent.empty());
        EXPECT_EQ(client.Sent.front(), "press BackSpace");
        EXPECT_EQ(client.Before, typeBack ? "git status" : "3lt@s4");
    }
}

TEST(FixSession, WhileTypingTheFixComesInEachClientAndTheKeyPutsTheKeysBack)
{
    for (const Script& script : Clients) {
        SCOPED_TRACE(script.Name);
        Fixture fixture(script);
        fixture.Settings_ = {.AutoFix = true, .AutoFixInTerminals = true};
        ScriptedClient& client = fixture.Client;
        // It comes once the client shows the key that made it due. A client that
        // reports its text only with a key shows it with the next, which then goes
        // into the fix, not to the client.
        const bool nextKey = client.ReportsWithKeys();
        client.Type(nextKey ? u"see the log, 3lt@s4i" : u"see the log, 3lt@s4");
        client.Settle(client.Now + 1'000'000);
        EXPECT_EQ(client.Before, nextKey ? "see the log, ありがとうに" : "see the log, ありがとう");
        EXPECT_TRUE(client.Im.On);
        EXPECT_EQ(client.Im.Typed, "");
        // The key right after it is its undo, and the keys typed on stay as typed.
        client.Fix();
        EXPECT_EQ(client.Before, nextKey ? "see the log, 3lt@s4i" : "see the log, 3lt@s4");
        EXPECT_FALSE(client.Im.On);
        client.Type(u"krr");
        EXPECT_EQ(client.Before, nextKey ? "see the log, 3lt@s4ikrr" : "see the log, 3lt@s4krr");
        EXPECT_FALSE(client.Im.On);
    }
}

TEST(FixSession, WhileTypingTheKanaGoIntoTheCompositionAndTheKeysComposeOn)
{
    Fixture fixture(QtLineEdit);
    fixture.Settings_ = {.AutoFix = true};
    ScriptedClient& client = fixture.Client;
    client.Im.Composes = true;
    client.Type(u"ok 3lt@s4ikrr");
    EXPECT_EQ(client.Before, "ok ");
    EXPECT_EQ(client.Im.Composition, "ありがとうにのすす");
    // The fix key still puts back every key, those typed into the composition too.
    client.Fix();
    EXPECT_EQ(client.Im.Composition, "");
    EXPECT_FALSE(client.Im.On);
    EXPECT_EQ(client.Before, "ok 3lt@s4ikrr");
    // Once the composition is not what the keys make, the key is the input method's.
    client.Type(u" ");
    client.Im.On = true;
    client.Type(u"3lt@s4");
    client.Im.Composition = "有難う";
    client.Fix();
    EXPECT_EQ(client.Im.Composition, "有難う");
}

TEST(FixSession, WhileTypingNothingIsFixedWhereItMustNotBe)
{
    struct Case {
        const char* Name;
        std::u16string Typed;
        Script Client = QtLineEdit;
        bool AutoFix = true;
        bool InTerminals = false;
        bool Password = false;
        bool ImOn = false;
    };
    const Case cases[] = {
        {"English", u"see you at 3pm, and bring the log"},
        {"a command", u"git status --short"},
        {"code", u"if (x == 42) return y;"},
        {"a URL", u"https://example.com/a?b=1&c=2"},
        {"numbers", u"1234 5678 90"},
        {"kana typing, the setting off", u"3lt@s4ikrr", QtLineEdit, false},
        {"a password field", u"3lt@s4ikrr", QtLineEdit, true, false, true},
        {"a terminal, its setting off", u"3lt@s4ikrr", Chromium},
        {"the input method already on", u"3lt@s4ikrr", QtLineEdit, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture fixture(c.Client);
        fixture.Settings_.AutoFix = c.AutoFix;
        fixture.Settings_.AutoFixInTerminals = c.InTerminals;
        ScriptedClient& client = fixture.Client;
        client.Password = c.Password;
        // An input method that is on takes the keys; the client then reports them.
        client.Im.On = c.ImOn;
        client.Type(c.Typed);
        client.Settle(client.Now + 1'000'000);
        EXPECT_EQ(client.Sent, std::vector<std::string>{});
        EXPECT_EQ(client.Im.On, c.ImOn);
    }
}

TEST(FixSession, TheTypeBackKeyTurnsWhatTheInputMethodMadeBackIntoTheKeys)
{
    struct Case {
        const char* Name;
        std::u16string Typed;
        std::string Made;  // the text and, in brackets, the composition
        std::string TypedBack;
        Script Client = QtLineEdit;
    };
    const Case cases[] = {
        {"a command, its Space converting", u"git status", "変(きにか)[とかちかなと]", "git status"},
        {"a URL, all of it in the composition", u"http://a.jp", "[くかかせけめめちるませ]", "http://a.jp"},
        {"English after Japanese typed right", u"i-yb@ git", "変(にほんご)[きにか]", "変(にほんご)git"},
        {"a terminal, by BackSpace", u"git status", "変(きにか)[とかちかなと]", "git status", Chromium},
        {"Firefox: the composition reported as text after the cursor", u"git status",
         "変(きにか)[とかちかなと]", "git status", {.Name = "Firefox", .ReportsComposition = true}},
        {"Firefox: the dropped composition reported with the cursor inside it", u"git status",
         "変(きにか)[とかちかなと]", "git status",
         {.Name = "Firefox", .ReportsComposition = true, .CursorInDroppedComposition = true}},
        {"Writer: the composition reported as text before the cursor", u"git status",
         "変(きにか)[とかちかなと]", "git status",
         {.Name = "Writer", .ReportsComposition = true, .CompositionBeforeCursor = true}},
        {"Firefox: the deletion taken after a pause", u"git status", "変(きにか)[とかちかなと]",
         "git status", {.Name = "Firefox", .Deletes = Deletion::Late, .ReportsComposition = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture fixture(c.Client);
        ScriptedClient& client = fixture.Client;
        client.Im.On = client.Im.Composes = client.Im.Converts = true;
        client.Type(c.Typed);
        EXPECT_EQ(client.Before + "[" + client.Im.Composition + "]", c.Made);
        client.Fix(true);
        EXPECT_EQ(client.Before, c.TypedBack);
        EXPECT_EQ(client.Im.Composition, "");
        EXPECT_FALSE(client.Im.On);
        // The key again puts back what the input method made, its composition as kana.
        client.Fix(true);
        const std::string made = c.Made.substr(0, c.Made.find('[')) + c.Made.substr(c.Made.find('[') + 1);
        EXPECT_EQ(client.Before, made.substr(0, made.size() - 1));
        EXPECT_TRUE(client.Im.On);
    }
}

TEST(FixSession, TheTypeBackKeyChangesNothingWhereTheTextIsNotWhatTheInputMethodMade)
{
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "a password field" : "text changed behind the input method's back");
        Fixture fixture(QtLineEdit);
        ScriptedClient& client = fixture.Client;
        client.Im.On = client.Im.Composes = client.Im.Converts = true;
        client.Password = password;
        client.Type(u"git status");
        if (!password) {
            client.Before = "something else";
            client.Report();
        }
        const std::string before = client.Before;
        client.Fix(true);
        EXPECT_EQ(client.Before, before);
        EXPECT_EQ(client.Im.Composition, "とかちかなと");
        EXPECT_TRUE(client.Im.On);
    }

    // A client that keeps what the input method committed gets the keys beside it,
    // and the undo takes them out and gives the composition back as kana: nothing
    // typed is lost.
    Fixture fixture({.Name = "refuses", .Deletes = Deletion::Refuses});
    ScriptedClient& client = fixture.Client;
    client.Im.On = client.Im.Composes = client.Im.Converts = true;
    client.Type(u"git status");
    client.Fix(true);
    EXPECT_EQ(client.Before, "変(きにか)git status");
    client.Script_.Deletes = Deletion::AtOnce;
    client.Fix(true);
    EXPECT_EQ(client.Before, "変(きにか)とかちかなと");

    // Firefox at times takes the deletion only after a pause, having reported its
    // text untouched, and the user may type on before that: the keys typed back go
    // in before the next key, since the composition is gone either way.
    Fixture slow({.Name = "Firefox", .Deletes = Deletion::Late, .ReportsComposition = true});
    ScriptedClient& firefox = slow.Client;
    firefox.Im.On = firefox.Im.Composes = firefox.Im.Converts = true;
    firefox.Type(u"git status");
    firefox.Press({.Sym = XKB_KEY_Henkan, .Code = 100, .Shift = true}, false, true);
    firefox.Settle(firefox.Now + 200'000);
    firefox.Type(u"x");
    firefox.Settle(firefox.Now + 2'000'000);
    // (The scripted client applies a commit after the key it came with.)
    EXPECT_EQ(firefox.Before, "xgit status");
}

}  // namespace
