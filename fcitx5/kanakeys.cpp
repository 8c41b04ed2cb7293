/*
 * Connects fcitx5's events to a typing session kept for each input context, and carries out what
 * the session asks for. KanaKeys watches keys, commits, focus, cursor and input method changes and
 * passes them to the Session inside that context's TypingState; the session calls back through
 * TypingState to delete, commit, forward keys, set timers or switch the input method. Two flags on
 * the add-on mark the events it causes itself: Composing while it types keys into the input method
 * or clears a composition, and Switching while it turns the input method on or off. They must be
 * set before the fcitx5 call that raises the event and restored after it, or the session would
 * take the add-on's own work for the user's.
 */
#include "kanakeys.h"

#include <chrono>
#include <span>
#include <string_view>
#include <utility>

#include <fcitx-config/iniparser.h>
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/keysym.h>
#include <fcitx-utils/log.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodentry.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/surroundingtext.h>
#include <fcitx/userinterface.h>
#include <xcb_public.h>

namespace kanakeys {

namespace {

FCITX_DEFINE_LOG_CATEGORY(Log, "kanakeys");

constexpr const char* ConfigFile = "conf/kanakeys.conf";

// An accuracy of 0 lets fcitx5's event loop fire a timer up to a quarter of a
// second late.
constexpr std::uint64_t TimerAccuracy = 1'000;

// Shift and Caps Lock are not in this set: FixKeyOf reports them in fields of their own, since
// they change what a key types and do not make it a command.
constexpr fcitx::KeyStates CommandModifiers{fcitx::KeyState::Ctrl, fcitx::KeyState::Alt,
                                            fcitx::KeyState::Super, fcitx::KeyState::Super2,
                                            fcitx::KeyState::Hyper, fcitx::KeyState::Hyper2,
                                            fcitx::KeyState::Meta};

bool OnWayland(const fcitx::InputContext& ic)
{
    const std::string_view frontend = ic.frontend();
    return frontend == "wayland_v2" || frontend == "wayland";
}

// The way back from FixKeyOf. Shift and Caps Lock are only added to the bits in States, so a key
// built with States 0 and Shift set still comes out shifted, but clearing Shift does not remove a
// bit that States already holds.
fcitx::Key FcitxKeyOf(const fix::Key& key)
{
    fcitx::KeyStates states(key.States);
    if (key.Shift)
        states |= fcitx::KeyState::Shift;
    if (key.CapsLock)
        states |= fcitx::KeyState::CapsLock;
    return fcitx::Key(static_cast<fcitx::KeySym>(key.Sym), states, key.Code);
}

// What the input method shows as its composition, in the application or, where
// the application shows none, in its own window. There Mozc adds a hint after the
// composition, which is drawn underlined and the hint not.
std::string CompositionOf(fcitx::InputContext& ic)
{
    const fcitx::InputPanel& panel = ic.inputPanel();
    const fcitx::Text& text =
        panel.clientPreedit().toString().empty() ? panel.preedit() : panel.clientPreedit();
    std::string composition;
    bool formatted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The text ends at the first unformatted segment after a formatted one: an underlined "かな"
        // followed by a plain hint gives "かな". A text with no formatting at all is taken whole.
        const bool plain = text.formatAt(static_cast<int>(i)) == fcitx::TextFormatFlag::NoFlag;
        if (formatted && plain)
            break;
        formatted = formatted || !plain;
        composition += text.stringAt(static_cast<int>(i));
    }
    return composition;
}

}  // namespace

TypingState::TypingState(KanaKeys& addon, fcitx::InputContext& ic)
    : Addon(addon), Ic(ic), Session_(*this, addon.FixSettings)
{
}

fix::ClientTraits TypingState::Traits() const
{
    const std::string_view frontend = Ic.frontend();
    const bool x11 = Ic.display().starts_with("x11:");
    return {.X11Display = x11,
            .Wayland = OnWayland(Ic),
            .ReturnsForwardedKeys = frontend == "xim",
            // IBus clients need no release, and kitty takes one as a press too.
            .PressesOnly = frontend == "ibus",
            // input-method-v2 looks a key with no code up in the keymap the
            // compositor sent with the keys; input-method-v1 forwards the keysym alone.
            .FindsKeyCodes = !x11 && OnWayland(Ic),
            .LeftAlone = frontend == "xim" && Ic.program() == "alacritty"};
}

bool TypingState::IsPassword() const
{
    return Ic.capabilityFlags().test(fcitx::CapabilityFlag::Password);
}

fix::SurroundingText TypingState::Surrounding() const
{
    // Capable tells whether the application says it can report its text, Valid whether there is a
    // report to go by; the one does not imply the other. Cursor and anchor count characters, not
    // bytes, and are equal when nothing is selected.
    const fcitx::SurroundingText& surrounding = Ic.surroundingText();
    return {.Valid = surrounding.isValid(),
            .Capable = Ic.capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText),
            .Text = surrounding.text(),
            .Cursor = surrounding.cursor(),
            .Anchor = surrounding.anchor()};
}

fix::CursorRect TypingState::Cursor() const
{
    const fcitx::Rect& rect = Ic.cursorRect();
    return {rect.left(), rect.top(), rect.width(), rect.height()};
}

xkb_keymap* TypingState::ServerKeymap()
{
    return Addon.ServerKeymap(Ic);
}

xkb_keymap* TypingState::LayoutKeymap()
{
    return Addon.LayoutKeymap();
}

void TypingState::DeleteBeforeCursor(std::size_t characters)
{
    // The offset is counted from the cursor, in characters: 3 gives offset -3 and size 3, a range
    // that ends exactly at the cursor.
    Ic.deleteSurroundingText(-static_cast<int>(characters), static_cast<unsigned int>(characters));
}

void TypingState::ForwardKey(const fix::Key& key, bool release)
{
    Ic.forwardKey(FcitxKeyOf(key), release);
}

void TypingState::Commit(const std::string& text)
{
    Ic.commitString(text);
}

std::unique_ptr<fcitx::EventSource>& TypingState::TimerFor(fix::Timer timer)
{
    return Timers[static_cast<std::size_t>(timer)];
}

// Each timer has one slot, so asking again before it fires replaces the earlier event. A delay of
// 0 does not call the session from within this call: the event runs once control is back in the
// event loop.
void TypingState::Wake(fix::Timer timer, std::uint64_t microseconds)
{
    auto fire = [this, timer] {
        // Its own owner: gone once it has run, unless the session asks again.
        auto self = std::move(TimerFor(timer));
        // The slot is empty by now, so a Wake for the same timer from in here stores a new event
        // without destroying the one that is running; self holds that one until this call is over.
        Session_.OnTimer(timer);
    };
    fcitx::EventLoop& loop = Addon.Instance->eventLoop();
    if (microseconds == 0) {
        TimerFor(timer) = loop.addDeferEvent([fire](fcitx::EventSource*) {
            fire();
            return true;
        });
    } else {
        // The event takes an absolute time, hence the current time plus the delay. The monotonic
        // clock keeps the delay right when the wall clock is set.
        TimerFor(timer) = loop.addTimeEvent(
            CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + microseconds, TimerAccuracy,
            [fire](fcitx::EventSourceTime*, std::uint64_t) {
                fire();
                return true;
            });
    }
}

void TypingState::CancelWake(fix::Timer timer)
{
    TimerFor(timer).reset();
}

bool TypingState::InputMethodIsOff()
{
    // The answer is kept with the generation it was found in. If it was found at generation 4 and
    // the group then changes, ImGeneration is 5 or more, the numbers differ and the add-on is
    // asked again.
    if (!ImOff || ImOffGeneration != Addon.ImGeneration) {
        ImOff = Addon.InputMethodIsOff(Ic);
        ImOffGeneration = Addon.ImGeneration;
    }
    return *ImOff;
}

bool TypingState::TurnInputMethodOn()
{
    // False means that this context was not the last one focused or that its input method stayed
    // the same.
    return Addon.Activate(Ic);
}

void TypingState::TurnInputMethodOff()
{
    Addon.Deactivate(Ic);
}

bool TypingState::ComposesKana()
{
    // Any input method but a keyboard layout may compose kana; the composition it
    // shows tells whether it did.
    const fcitx::InputMethodEntry* entry = Addon.Instance->inputMethodEntry(&Ic);
    return entry != nullptr && !entry->isKeyboard();
}

bool TypingState::TypeAgain(std::span<const fix::Key> keys, std::string_view composition)
{
    return Addon.TypeAgain(Ic, keys, composition);
}

std::string TypingState::Composition()
{
    return CompositionOf(Ic);
}

void TypingState::ClearComposition()
{
    Addon.ClearComposition(Ic);
}

void TypingState::Note(std::string_view message)
{
    FCITX_LOGC(Log, Debug) << message;
}

KanaKeys::KanaKeys(fcitx::Instance* instance)
    : Instance(instance), XkbContext(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
{
    reloadConfig();
    // StateOf finds a context's state through this registration, so it has to be in place before a
    // watcher runs.
    Instance->inputContextManager().registerProperty("kanakeysTypingState", &StateFactory);

    using fcitx::EventType;
    using fcitx::EventWatcherPhase;
    // This phase comes before the input method sees the key, so the session can still take the key
    // for itself.
    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextKeyEvent, EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            OnKeyBeforeInputMethod(static_cast<fcitx::KeyEvent&>(event));
        }));
    // By now an input method that wanted the key has taken it.
    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextKeyEvent, EventWatcherPhase::PostInputMethod,
        [this](fcitx::Event& event) { OnKeyTyped(static_cast<fcitx::KeyEvent&>(event)); }));

    // While the add-on types keys into the input method, what the input method
    // sends the application is held back. A commit or a forwarded key shows the
    // keys were not what the add-on took them for; the composition goes to the
    // application once the keys are in, not after each of them.
    for (const EventType type : {EventType::InputContextCommitString, EventType::InputContextForwardKey,
                                 EventType::InputContextUpdatePreedit}) {
        Watchers.push_back(Instance->watchEvent(
            type, EventWatcherPhase::PreInputMethod, [this](fcitx::Event& event) {
                if (!Composing)
                    return;
                if (event.type() == fcitx::EventType::InputContextUpdatePreedit) {
                    // fcitx5 5.1 sends no empty composition after an empty one, so
                    // the one that clears the composition must get through.
                    if (!HoldComposition)
                        return;
                } else {
                    HeldBack = true;
                }
                // An accepted event goes no further, so the application does not receive this
                // commit, key or composition.
                event.accept();
            }));
    }

    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextSurroundingTextUpdated, EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            StateOf(*static_cast<fcitx::InputContextEvent&>(event).inputContext())
                .Session()
                .OnTextReported();
        }));
    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextCursorRectChanged, EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            StateOf(*static_cast<fcitx::InputContextEvent&>(event).inputContext())
                .Session()
                .OnCursorMoved();
        }));

    // Whatever else moves the cursor or changes the text ends the run.
    for (const EventType type :
         {EventType::InputContextFocusIn, EventType::InputContextFocusOut,
          EventType::InputContextReset, EventType::InputContextCommitString}) {
        Watchers.push_back(Instance->watchEvent(
            type, EventWatcherPhase::PreInputMethod, [this](fcitx::Event& event) {
                // TypeAgain and ClearComposition cause commits and resets themselves. Passing
                // those on would end the very run that is being fixed.
                if (Composing)
                    return;
                TypingState& state = StateOf(*static_cast<fcitx::InputContextEvent&>(event).inputContext());
                fix::Session& session = state.Session();
                switch (event.type()) {
                case fcitx::EventType::InputContextCommitString:
                    session.OnCommitted(static_cast<fcitx::CommitStringEvent&>(event).text());
                    break;
                case fcitx::EventType::InputContextReset:
                    session.OnReset();
                    break;
                // Focus in and focus out both end up here. What is known of the input method is
                // dropped first, so that the session does not act on an old answer.
                default:
                    state.ForgetInputMethod();
                    session.OnFocusChanged();
                    break;
                }
            }));
    }
    // Typing goes elsewhere once the input method changes, so the fix can no longer
    // be put back safely; the run itself is still in the text.
    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextSwitchInputMethod, EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            TypingState& state = StateOf(*static_cast<fcitx::InputContextEvent&>(event).inputContext());
            state.ForgetInputMethod();
            // Activate and Deactivate set Switching around their calls, so a switch the session
            // asked for is not reported to it as the user's. The remembered state is dropped in
            // both cases.
            if (!Switching)
                state.Session().OnInputMethodSwitched();
        }));
    // Which input method counts as off goes with the group.
    for (const EventType type : {EventType::InputMethodGroupChanged, EventType::InputMethodGroupAboutToChange}) {
        // Raising one counter outdates the answer kept in every TypingState without visiting the
        // contexts. It is raised both before and after the group changes, so an answer found in
        // between does not last.
        Watchers.push_back(Instance->watchEvent(type, EventWatcherPhase::PreInputMethod,
                                                [this](fcitx::Event&) { ++ImGeneration; }));
    }
}

void KanaKeys::reloadConfig()
{
    fcitx::readAsIni(Config, ConfigFile);
    TakeSettings();
}

void KanaKeys::setConfig(const fcitx::RawConfig& config)
{
    // The second argument makes this a partial load: options missing from the given configuration
    // keep their present values.
    Config.load(config, true);
    fcitx::safeSaveAsIni(Config, ConfigFile);
    TakeSettings();
}

// Both reloadConfig and setConfig end here, so FixSettings follows the configuration whichever way
// it changed. The two choices become flags: an AfterFix other than TypeAgain and a Backslash other
// than Ro give false.
void KanaKeys::TakeSettings()
{
    FixSettings = {.ActivateAfterFix = *Config.ActivateAfterFix,
                   .TypeAgain = *Config.AfterFix == AfterFixChoice::TypeAgain,
                   .BackslashIsRo = *Config.Backslash == BackslashChoice::Ro,
                   .AutoFix = *Config.AutoFix,
                   .AutoFixInTerminals = *Config.AutoFixInTerminals};
}

// Compares the key symbol alone and ignores modifiers, unlike checkKeyList. With Control+j as a
// fix key, a plain j matches here too, and so does the release of j after Control was let go.
bool KanaKeys::IsFixKey(fcitx::KeySym sym) const
{
    for (const auto* keys : {&*Config.FixKeys, &*Config.TypeBackKeys}) {
        for (const fcitx::Key& key : *keys) {
            if (key.sym() == sym)
                return true;
        }
    }
    return false;
}

TypingState& KanaKeys::StateOf(fcitx::InputContext& ic)
{
    return *ic.propertyFor(&StateFactory);
}

// Command sums up the modifiers that make a key a command, while States keeps all the bits so that
// FcitxKeyOf can build the same key again.
fix::Key KanaKeys::FixKeyOf(const fcitx::Key& key)
{
    return {.Sym = static_cast<std::uint32_t>(key.sym()),
            .Code = key.code(),
            .Shift = key.states().test(fcitx::KeyState::Shift),
            .CapsLock = key.states().test(fcitx::KeyState::CapsLock),
            .Command = static_cast<bool>(key.states() & CommandModifiers),
            .States = static_cast<std::uint32_t>(key.states())};
}

void KanaKeys::OnKeyBeforeInputMethod(fcitx::KeyEvent& event)
{
    // Keys that TypeAgain sends pass through this watcher as well; they must reach the input
    // method and not be recorded as new typing.
    if (Composing)
        return;
    // The shortcuts are matched against fcitx5's normalized key, while the session is given the
    // raw key, with the symbol and modifiers as they were typed.
    const fcitx::Key key = event.key();
    const fix::KeyEvent fixEvent{
        .Key = FixKeyOf(event.rawKey()),
        .Release = event.isRelease(),
        .Repeat = event.rawKey().states().test(fcitx::KeyState::Repeat),
        .FixKey = key.checkKeyList(*Config.FixKeys),
        .FixSym = IsFixKey(key.sym()),
        .TypeBackKey = key.checkKeyList(*Config.TypeBackKeys)};
    // True means the session has used the key, which is then kept from both the input method and
    // the application.
    if (StateOf(*event.inputContext()).Session().OnKey(fixEvent))
        event.filterAndAccept();
}

void KanaKeys::OnKeyTyped(const fcitx::KeyEvent& event)
{
    // A key from TypeAgain that the input method declines gets this far too, and is not the user's
    // typing.
    if (Composing)
        return;
    const fcitx::Key key = event.rawKey();
    StateOf(*event.inputContext())
        .Session()
        .OnKeyTyped({.Key = FixKeyOf(key), .Release = event.isRelease(), .FixSym = IsFixKey(key.sym())});
}

// Types the keys into the input method as presses and releases, then compares what it shows with
// the expected composition. On success the composition is left standing for the user to go on
// with. If a key is declined, something is committed or forwarded, or the text differs, the
// composition is cleared and false tells the caller that the keys did not go in.
bool KanaKeys::TypeAgain(fcitx::InputContext& ic, std::span<const fix::Key> keys,
                         std::string_view composition)
{
    const auto start = std::chrono::steady_clock::now();
    Composing = true;
    HoldComposition = true;
    HeldBack = false;
    bool taken = true;
    for (const fix::Key& typed : keys) {
        const fcitx::Key key = FcitxKeyOf(typed);
        fcitx::KeyEvent press(&ic, key, false);
        ic.keyEvent(press);
        // Only the press counts, as input methods often leave releases alone. The loop stops at
        // the first press not taken, so true after it means that all of them were.
        taken = press.accepted();
        // The release is sent even when the press was declined, before the loop is left, so that
        // the input method is not left with a key that seems held down.
        fcitx::KeyEvent release(&ic, key, true);
        ic.keyEvent(release);
        if (!taken || HeldBack)
            break;
    }
    const std::string shown = CompositionOf(ic);
    const bool composed = taken && !HeldBack && shown == composition;
    if (!composed) {
        FCITX_LOGC(Log, Debug) << "the input method showed \"" << shown << "\" for \""
                               << composition << "\" (key taken: " << taken
                               << ", held back: " << HeldBack << "); committing the kana";
        // Composing is still set here, so text the input method commits in answer to the reset is
        // held back and does not land in the application.
        ClearComposition(ic);
    }
    // The flags go down before updatePreedit, or the add-on's own watcher would hold back this
    // update too. It is the one that shows the application the final composition, or its absence.
    Composing = false;
    HoldComposition = false;
    ic.updatePreedit();
    FCITX_LOGC(Log, Debug) << "typed " << keys.size() << " keys again in "
                           << std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start).count()
                           << " ms";
    return composed;
}

void KanaKeys::ClearComposition(fcitx::InputContext& ic)
{
    // The former value is put back at the end, because TypeAgain calls this with Composing already
    // set and still needs it afterwards.
    const bool composing = std::exchange(Composing, true);
    // Input methods drop their composition on a reset.
    ic.reset();
    fcitx::InputPanel& panel = ic.inputPanel();
    // An input method that still shows something after the reset has its text taken off the panel
    // directly, and the panel is redrawn.
    if (!CompositionOf(ic).empty()) {
        panel.setClientPreedit(fcitx::Text());
        panel.setPreedit(fcitx::Text());
        ic.updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
    }
    Composing = composing;
    // Within TypeAgain the flag is still set here, and TypeAgain sends the update itself once it
    // has lowered it.
    if (!Composing)
        ic.updatePreedit();
}

// The keymap belongs to the X server's state and is only borrowed, so the caller must not release
// it. Null is returned for a display that is not X11, when the xcb add-on is not there, or when it
// has no state for the display.
xkb_keymap* KanaKeys::ServerKeymap(fcitx::InputContext& ic)
{
    const std::string display = ic.display();
    if (!display.starts_with("x11:"))
        return nullptr;
    fcitx::AddonInstance* xcb = Instance->addonManager().addon("xcb");
    if (xcb == nullptr)
        return nullptr;
    // Drops the four characters of "x11:", so "x11::0" asks for the display ":0".
    xkb_state* state = xcb->call<fcitx::IXCBModule::xkbState>(display.substr(4));
    return state != nullptr ? xkb_state_get_keymap(state) : nullptr;
}

// Compiling a keymap is slow, so each layout is compiled once and kept in Keymaps, which owns the
// result. A layout that fails to compile is kept as null and not tried again, so callers have to
// expect null.
xkb_keymap* KanaKeys::LayoutKeymap()
{
    if (!XkbContext)
        return nullptr;
    const std::string layout = Instance->inputMethodManager().currentGroup().defaultLayout();
    auto found = Keymaps.find(layout);
    if (found == Keymaps.end()) {
        // fcitx5 writes a layout with a variant as "layout-variant".
        const std::size_t dash = layout.find('-');
        // The cut is at the first dash: "us-altgr-intl" gives the layout "us" and the variant
        // "altgr-intl", while "jp" has no dash and gives "jp" with an empty variant.
        const std::string name = layout.substr(0, dash);
        const std::string variant = dash == std::string::npos ? "" : layout.substr(dash + 1);
        // Null rules, model and options leave the choice to libxkbcommon's defaults. The struct
        // only points into name and variant, which must outlive the compilation.
        const xkb_rule_names names{.rules = nullptr, .model = nullptr,
                                   .layout = name.c_str(), .variant = variant.c_str(),
                                   .options = nullptr};
        found = Keymaps
                    .emplace(layout, xkb_keymap_new_from_names(XkbContext.get(), &names,
                                                               XKB_KEYMAP_COMPILE_NO_FLAGS))
                    .first;
    }
    return found->second.get();
}

bool KanaKeys::Activate(fcitx::InputContext& ic)
{
    // activate() takes no context and works on the last focused one, so without this check it
    // could switch the input method of another window.
    if (Instance->lastFocusedInputContext() != &ic)
        return false;
    const std::string before = Instance->inputMethod(&ic);
    Switching = true;
    Instance->activate();
    Switching = false;
    StateOf(ic).ForgetInputMethod();
    // activate() reports nothing, so the names before and after are compared. If the group has
    // nothing else to switch to, they are equal and the result is false.
    return Instance->inputMethod(&ic) != before;
}

void KanaKeys::Deactivate(fcitx::InputContext& ic)
{
    if (Instance->lastFocusedInputContext() != &ic)
        return;
    // The switch event arrives while deactivate() runs, so the flag has to be up around the call
    // for the watcher to see whose switch it is.
    Switching = true;
    Instance->deactivate();
    Switching = false;
    StateOf(ic).ForgetInputMethod();
}

bool KanaKeys::InputMethodIsOff(fcitx::InputContext& ic)
{
    const fcitx::InputMethodEntry* entry = Instance->inputMethodEntry(&ic);
    if (entry == nullptr || entry->isKeyboard())
        return true;
    // The first input method of the group is the one that is on when fcitx5 is "off".
    const auto& items = Instance->inputMethodManager().currentGroup().inputMethodList();
    // With Mozc listed first in the group, Mozc counts as off even though it is no keyboard
    // layout. An empty group has no first entry, so there the answer is false.
    return !items.empty() && items.front().name() == entry->uniqueName();
}

class KanaKeysFactory : public fcitx::AddonFactory {
public:
    fcitx::AddonInstance* create(fcitx::AddonManager* manager) override
    {
        // The add-on manager takes ownership of the new instance.
        return new KanaKeys(manager->instance());
    }
};

}  // namespace kanakeys

// Exports the entry point through which fcitx5 gets the factory once it has loaded the library.
FCITX_ADDON_FACTORY(kanakeys::KanaKeysFactory);
