#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ibus.h>
#include <xkbcommon/xkbcommon.h>

#include "client.h"
#include "hosted_engine.h"
#include "session.h"
#include "gnome_shell.h"

namespace kanakeys::ibus {

// The engine's settings, from GSettings (settings_store.h) or its configuration file.
struct EngineSettings {
    // Keysyms that fix the run, pressed with no Ctrl, Alt, Super, Hyper or Meta.
    std::vector<std::uint32_t> FixKeys;
    fix::Settings Fix;
    // The Japanese engine to host; empty for the first that IBus has, "none" for
    // none.
    std::string JapaneseEngine;
};

// Reads $XDG_CONFIG_HOME/kanakeys/ibus.conf; what it does not set keeps its default.
EngineSettings ReadSettings();

class Engine;

// The Japanese engine this process hosts, one for all its engines. IBus makes one of
// ours for each input context that has it as its input method (GNOME Shell's and an
// XIM client's at once, and ibus-daemon's own where no client has the focus), and
// Mozc keeps one state for all the engines of its process: two hosted at once would
// share it unawares. What it says goes to the engine that last had a key or the
// focus. It outlives the engines, so that one made anew finds it warm.
class HostShare {
public:
    // The engine name, hosted already or started now where it is not, went away or
    // could not be started before.
    std::shared_ptr<HostedEngine> Host(IBusBus* bus, const std::string& name);
    void Hold(Engine* engine) { Holder = engine; }
    void LetGo(const Engine* engine)
    {
        if (Holder == engine)
            Holder = nullptr;
    }

private:
    std::shared_ptr<HostedEngine> Current;
    // What an engine hosted before says goes nowhere.
    std::uint64_t Generation = 0;
    Engine* Holder = nullptr;
};

// One IBus engine, which IBus makes for each input context that has it as its
// input method: it hosts the user's Japanese engine, hands it every key that is not
// the fix's and passes on what it says, lets through to the client as typed what
// it does not take, and drives the fix's session for that client. With no Japanese
// engine, every key goes through as typed, and the kana of a fix are committed.
// Under GNOME Shell, shell is the shell, whose version says how it counts the
// cursor. It lives in memory only.
class Engine final : public fix::Client {
public:
    Engine(IBusEngine* engine, IBusBus* bus, const EngineSettings& settings, xkb_keymap* layout,
           GnomeShell* shell, HostShare& hosts);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Returns whether the key was the fix's, to go no further.
    bool OnProcessKey(guint keyval, guint keycode, guint state);
    void OnFocusIn(std::string_view path, std::string_view client);
    void OnFocusOut();
    void OnReset();
    void OnEnable();
    void OnSurroundingText(IBusText* text, guint cursor, guint anchor);
    void OnCapabilities(guint capabilities);
    void OnCursorLocation(int x, int y, int width, int height);
    void OnContentType(guint purpose, guint hints);
    void OnPropertyActivate(const gchar* name, guint state);
    void OnCandidateClicked(guint index, guint button, guint state);
    // method: the hosted engine's PageUp, PageDown, CursorUp or CursorDown.
    void OnTableMoved(const char* method);
    // The settings have changed: a Japanese engine named anew is hosted in place of
    // the one before.
    void OnSettingsChanged();

    fix::ClientTraits Traits() const override;
    bool IsPassword() const override;
    fix::SurroundingText Surrounding() const override;
    fix::CursorRect Cursor() const override { return CursorRect_; }
    xkb_keymap* ServerKeymap() override { return nullptr; }
    xkb_keymap* LayoutKeymap() override { return Layout; }
    void DeleteBeforeCursor(std::size_t characters) override;
    void ForwardKey(const fix::Key& key, bool release) override;
    void Commit(const std::string& text) override;
    void Wake(fix::Timer timer, std::uint64_t microseconds) override;
    void CancelWake(fix::Timer timer) override;
    // The input method is the hosted engine, off in its direct input; with none,
    // this engine is the input method being off.
    bool InputMethodIsOff() override;
    // Turns the hosted engine's kana on; with none, switches to the Japanese engine
    // once the kana are committed.
    bool TurnInputMethodOn() override;
    void TurnInputMethodOff() override;
    bool ComposesKana() override;
    bool TypeAgain(std::span<const fix::Key> keys, std::string_view composition) override;
    std::string Composition() override;
    void ClearComposition() override;
    void Note(std::string_view message) override;

private:
    friend class HostShare;
    // Clients send their text only once the engine has asked for it.
    void AskForText();
    // What the last client reported is not the next one's.
    void ForgetText();
    static gboolean Fire(gpointer data);
    // The Japanese engine to host: the one the settings name, else Mozc, Anthy or
    // another that IBus has; empty for none.
    std::string EngineToHost() const;
    // The shell shows the input mode of the engine before on this source's label
    // unless this engine has one of its own.
    void RegisterInputMode();
    // Starts the Japanese engine to host, where there is one and it is not yet.
    void Host();
    bool Hosting() const { return Hosted != nullptr && Hosted->Ready(); }
    // Passes on to the client what the hosted engine said.
    void OnHosted(const HostedSignal& signal);
    // This engine's client is the one the hosted engine serves now.
    void HoldHost();

    IBusEngine* Engine_;
    IBusBus* Bus;
    const EngineSettings& Settings;
    xkb_keymap* Layout;
    GnomeShell* Shell;
    IBusPropList* Properties = nullptr;
    fix::Session Session_;
    std::string ClientName;
    // The input contexts asked for their text so far, by object path.
    std::set<std::string, std::less<>> AskedContexts;
    guint Capabilities = 0;
    guint Purpose = IBUS_INPUT_PURPOSE_FREE_FORM;
    bool TextReported = false;
    std::string Text;
    guint TextCursor = 0;
    guint TextAnchor = 0;
    fix::CursorRect CursorRect_;
    // The client's text as it came, for the hosted engine.
    ObjectRef TextObject;
    guint TextCursorAsSent = 0;
    guint TextAnchorAsSent = 0;
    // A commit or a forwarded key for the client; XIM clients' wait their turn.
    struct Sent {
        bool Key = false;
        guint Keyval = 0, Keycode = 0, State = 0;
        std::string Text;
    };
    void ToClient(Sent sent);
    void Send(const Sent& sent);
    static gboolean SendHeldLater(gpointer self);
    void SendHeld();
    std::deque<Sent> Held;
    guint HeldSource = 0;
    gint64 LastCommit = 0;
    HostShare& Hosts;
    std::shared_ptr<HostedEngine> Hosted;
    // The client has the hosted engine's properties, not this engine's own.
    bool ShowsHostedProperties = false;
    bool HasFocus = false;
    bool HostLookedFor = false;
    // The setting the engine to host was looked for by.
    std::string HostSetting;
    // Key codes held down: IBus passes a held key's repeats as presses.
    std::set<guint> Down;
    // Each timer's source, and what its callback is handed.
    struct Wakeup {
        Engine* Self;
        fix::Timer Timer;
        guint Source = 0;
    };
    std::array<Wakeup, fix::TimerCount> Wakeups{{{this, fix::Timer::HandOver},
                                                 {this, fix::Timer::Report},
                                                 {this, fix::Timer::AutoFix}}};
};

}  // namespace kanakeys::ibus
