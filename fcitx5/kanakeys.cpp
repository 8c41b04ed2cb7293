#include "kanakeys.h"

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <utf8.h>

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

#include "convert_kana_keys.h"

namespace kanakeys {

namespace {

FCITX_DEFINE_LOG_CATEGORY(Log, "kanakeys");

constexpr const char* ConfigFile = "conf/kanakeys.conf";

// X key codes of the two backslash keys of a Japanese keyboard.
constexpr int YenKeyCode = 132;
constexpr int RoKeyCode = 97;

// How long a client that reports no cursor gets to apply BackSpaces, and how long
// a client that shows no deletion yet when the user types on, in microseconds.
constexpr std::uint64_t BackSpaceWait = 300'000;
constexpr std::uint64_t DeletionWait = 1'000'000;

constexpr fcitx::KeyStates CommandModifiers{fcitx::KeyState::Ctrl, fcitx::KeyState::Alt,
                                            fcitx::KeyState::Super, fcitx::KeyState::Super2,
                                            fcitx::KeyState::Hyper, fcitx::KeyState::Hyper2,
                                            fcitx::KeyState::Meta};

// Keys that change no text and so neither extend nor break a run.
bool ChangesNoText(const fcitx::Key& key)
{
    switch (key.sym()) {
    case FcitxKey_Caps_Lock:
    case FcitxKey_Shift_Lock:
    case FcitxKey_Eisu_toggle:
    case FcitxKey_Num_Lock:
        return true;
    default:
        return key.isModifier();
    }
}

kana::BackslashKey BackslashKeyOf(const fcitx::Key& key)
{
    switch (key.code()) {
    case YenKeyCode:
        return kana::BackslashKey::Yen;
    case RoKeyCode:
        return kana::BackslashKey::Ro;
    default:
        return kana::BackslashKey::Unknown;
    }
}

std::string ToUtf8(std::u16string_view text)
{
    std::string bytes;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(bytes));
    return bytes;
}

std::size_t CharacterCount(std::string_view text)
{
    return static_cast<std::size_t>(utf8::unchecked::distance(text.begin(), text.end()));
}

bool IsPassword(const fcitx::InputContext& ic)
{
    return ic.capabilityFlags().test(fcitx::CapabilityFlag::Password);
}

bool HasSurroundingText(const fcitx::InputContext& ic)
{
    return ic.capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText)
        && ic.surroundingText().isValid();
}

// The client's text before and after the cursor, where it has no selection. The
// text counts even while the client has dropped the capability: Firefox does so
// for a moment after each commit, though it goes on reporting its text.
std::optional<std::pair<std::string_view, std::string_view>> AroundCursor(
    const fcitx::InputContext& ic)
{
    const fcitx::SurroundingText& surrounding = ic.surroundingText();
    const std::string& text = surrounding.text();
    if (!surrounding.isValid() || surrounding.anchor() != surrounding.cursor()
        || !utf8::is_valid(text.begin(), text.end()))
        return std::nullopt;
    auto cursor = text.begin();
    for (unsigned int i = 0; i < surrounding.cursor() && cursor != text.end(); ++i)
        utf8::unchecked::next(cursor);
    const auto at = static_cast<std::size_t>(cursor - text.begin());
    const std::string_view whole(text);
    return std::pair{whole.substr(0, at), whole.substr(at)};
}

// Whether the client's text just before the cursor is this text.
bool TextBeforeCursorEndsWith(const fcitx::InputContext& ic, std::string_view expected)
{
    const auto around = AroundCursor(ic);
    return around && around->first.ends_with(expected);
}

// The first key code that gives sym at this level of the first layout: 0 with no
// modifier, 1 with Shift.
std::optional<int> KeyCodeOf(xkb_keymap* keymap, fcitx::KeySym sym, xkb_level_index_t level = 0)
{
    if (keymap == nullptr)
        return std::nullopt;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
         code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
        if (count == 1 && syms[0] == static_cast<xkb_keysym_t>(sym))
            return static_cast<int>(code);
    }
    return std::nullopt;
}

std::vector<kana::TypedKey> TypedKeysOf(std::span<const RunKey> keys)
{
    std::vector<kana::TypedKey> typed;
    typed.reserve(keys.size());
    for (const RunKey& key : keys)
        typed.push_back(key.Typed);
    return typed;
}

bool IsMarkKey(const RunKey& key)
{
    return key.Typed.Unit == kana::VoicingKey || key.Typed.Unit == kana::SemiVoicingKey;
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
        const bool plain = text.formatAt(static_cast<int>(i)) == fcitx::TextFormatFlag::NoFlag;
        if (formatted && plain)
            break;
        formatted = formatted || !plain;
        composition += text.stringAt(static_cast<int>(i));
    }
    return composition;
}

// Any input method but a keyboard layout may compose kana; the composition it shows
// tells whether it did.
bool InJapaneseInputMethod(fcitx::Instance& instance, fcitx::InputContext& ic)
{
    const fcitx::InputMethodEntry* entry = instance.inputMethodEntry(&ic);
    return entry != nullptr && !entry->isKeyboard();
}

}  // namespace

KanaKeys::KanaKeys(fcitx::Instance* instance)
    : Instance(instance), XkbContext(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
{
    reloadConfig();
    Instance->inputContextManager().registerProperty("kanakeysTypingState", &StateFactory);

    using fcitx::EventType;
    using fcitx::EventWatcherPhase;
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
                if (event.type() != fcitx::EventType::InputContextUpdatePreedit)
                    HeldBack = true;
                event.accept();
            }));
    }

    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextSurroundingTextUpdated, EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            fcitx::InputContext& ic =
                *static_cast<fcitx::InputContextEvent&>(event).inputContext();
            TypingState& state = StateOf(ic);
            CheckRun(ic, state);
            FollowSurroundingText(ic, state);
            if (state.UndoWhenShown && state.LastFix
                && TextBeforeCursorEndsWith(ic, state.LastFix->Written)) {
                state.UndoWhenShown = false;
                Fix fix = std::move(*state.LastFix);
                state.LastFix.reset();
                Undo(ic, std::move(fix), state);
            }
        }));

    // A client with no surrounding text shows that it has taken the BackSpaces
    // by moving its cursor.
    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextCursorRectChanged, EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            fcitx::InputContext& ic =
                *static_cast<fcitx::InputContextEvent&>(event).inputContext();
            TypingState& state = StateOf(ic);
            if (!state.Pending || !state.Pending->ByBackSpace
                || ic.cursorRect() == state.Pending->LastCursor)
                return;
            PendingEdit& edit = *state.Pending;
            edit.LastCursor = ic.cursorRect();
            ++edit.CursorMoves;
            if (edit.FixKeyReleased && state.ReturningBackSpaces == 0
                && edit.CursorMoves >= edit.BackSpaces)
                CommitAfterThis(ic, state);
        }));

    // Whatever else moves the cursor or changes the text ends the run.
    for (const EventType type :
         {EventType::InputContextFocusIn, EventType::InputContextFocusOut,
          EventType::InputContextReset, EventType::InputContextCommitString}) {
        Watchers.push_back(Instance->watchEvent(
            type, EventWatcherPhase::PreInputMethod, [this](fcitx::Event& event) {
                if (Composing)
                    return;
                fcitx::InputContext& ic =
                    *static_cast<fcitx::InputContextEvent&>(event).inputContext();
                TypingState& state = StateOf(ic);
                if (event.type() == fcitx::EventType::InputContextCommitString
                    && !state.OwnCommits.empty()
                    && static_cast<fcitx::CommitStringEvent&>(event).text()
                        == state.OwnCommits.front()) {
                    state.OwnCommits.pop_front();
                    return;
                }
                // A client that applies a deletion may reset its input method on
                // the way; the text it reports next tells whether to go on.
                if (state.Pending && !state.Pending->ByBackSpace)
                    return;
                // Firefox resets after every key it applies. Where the client's
                // text shows the run, the run ends only once the text no longer
                // ends with it.
                if (event.type() == fcitx::EventType::InputContextReset
                    && ic.surroundingText().isValid()) {
                    state.RunToCheck = true;
                    return;
                }
                CommitPending(ic, state);
                state.Break();
            }));
    }
    // Typing goes elsewhere once the input method changes, so the fix can no longer
    // be put back safely; the run itself is still in the text.
    Watchers.push_back(Instance->watchEvent(
        EventType::InputContextSwitchInputMethod, EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            if (!Switching)
                StateOf(*static_cast<fcitx::InputContextEvent&>(event).inputContext())
                    .LastFix.reset();
        }));
}

void KanaKeys::reloadConfig()
{
    fcitx::readAsIni(Config, ConfigFile);
}

void KanaKeys::setConfig(const fcitx::RawConfig& config)
{
    Config.load(config, true);
    fcitx::safeSaveAsIni(Config, ConfigFile);
}

bool KanaKeys::IsFixKey(fcitx::KeySym sym) const
{
    for (const fcitx::Key& key : *Config.FixKeys) {
        if (key.sym() == sym)
            return true;
    }
    return false;
}

TypingState& KanaKeys::StateOf(fcitx::InputContext& ic)
{
    return *ic.propertyFor(&StateFactory);
}

void KanaKeys::OnKeyBeforeInputMethod(fcitx::KeyEvent& event)
{
    if (Composing)
        return;
    fcitx::InputContext& ic = *event.inputContext();
    TypingState& state = StateOf(ic);
    if (IsPassword(ic)) {
        state.Break();
        return;
    }
    const fcitx::Key key = event.key();
    if (state.ReturningBackSpaces > 0 && key.sym() == FcitxKey_BackSpace) {
        // fcitx5 hands this BackSpace back to the client only after this handler,
        // and the commit must follow it.
        if (event.isRelease() && --state.ReturningBackSpaces == 0 && state.Pending
            && state.Pending->FixKeyReleased)
            CommitAfterThis(ic, state);
        return;
    }
    if (event.isRelease()) {
        if (state.SwallowFixRelease && IsFixKey(key.sym())) {
            state.SwallowFixRelease = false;
            if (state.Pending && state.Pending->ByBackSpace)
                OnFixKeyReleased(ic, state);
            event.filterAndAccept();
        }
        return;
    }
    // By now fcitx5 has delivered every commit made before this key.
    state.OwnCommits.clear();
    CheckRun(ic, state);
    const bool repeat = event.rawKey().states().test(fcitx::KeyState::Repeat);
    if (state.Pending && !(repeat && IsFixKey(key.sym()))) {
        if (state.Pending->ByBackSpace) {
            CommitPending(ic, state);
        } else if (!ChangesNoText(event.rawKey())) {
            FollowSurroundingText(ic, state);
            // The user has gone on while the client still shows the characters.
            // A slow client (Firefox) may yet take them out; give it a moment.
            if (state.Pending && !state.Pending->Deferred) {
                state.Pending->Deferred = Instance->eventLoop().addTimeEvent(
                    CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + DeletionWait, 0,
                    [this, &ic](fcitx::EventSourceTime*, std::uint64_t) {
                        TypingState& state = StateOf(ic);
                        state.Pending.reset();
                        state.Break();
                        return true;
                    });
            }
        }
    }
    // On X11 the server's keymap is known; elsewhere the keys must vouch for the layout's.
    if (!state.ForeignKeymap && !ic.display().starts_with("x11:")
        && !MatchesLayoutKeymap(event.rawKey()))
        state.ForeignKeymap = true;
    if (key.checkKeyList(*Config.FixKeys)) {
        // A held key repeats, and an XIM client sends each commit back as a
        // repeat of the key that made it: neither is a new press.
        if (repeat)
            return;
        if (FixTyped(ic, state)) {
            state.SwallowFixRelease = true;
            event.filterAndAccept();
        }
        return;
    }
    if (!ChangesNoText(event.rawKey())) {
        state.LastFix.reset();
        state.UndoWhenShown = false;
    }
}

void KanaKeys::OnKeyTyped(const fcitx::KeyEvent& event)
{
    fcitx::InputContext& ic = *event.inputContext();
    const fcitx::Key key = event.rawKey();
    if (Composing || event.isRelease() || IsPassword(ic) || ChangesNoText(key) || IsFixKey(key.sym()))
        return;
    TypingState& state = StateOf(ic);
    if (key.states() & CommandModifiers) {
        state.Break();
        return;
    }
    if (key.sym() == FcitxKey_BackSpace) {
        if (state.ReturningBackSpaces == 0 && !state.Run.empty())
            state.Run.pop_back();
        return;
    }
    const std::uint32_t unicode = fcitx::Key::keySymToUnicode(key.sym());
    if (unicode < 0x20 || unicode > 0x7E || key.isKeyPad()) {
        state.Break();
        return;
    }
    if (state.Run.empty()) {
        const auto around = AroundCursor(ic);
        state.AfterRun = around ? std::optional<std::string>(around->second) : std::nullopt;
    }
    state.Run.push_back({{static_cast<char16_t>(unicode),
                          key.states().test(fcitx::KeyState::CapsLock), BackslashKeyOf(key)},
                         key});
    if (state.Run.size() > RunLimit)
        state.Run.pop_front();
}

bool KanaKeys::FixTyped(fcitx::InputContext& ic, TypingState& state)
{
    if (state.Pending)
        return true;
    if (state.LastFix) {
        Fix fix = std::move(*state.LastFix);
        state.LastFix.reset();
        return Undo(ic, std::move(fix), state);
    }
    if (!InputMethodIsOff(ic))
        return false;
    return FixSelection(ic, state) || FixRun(ic, state);
}

bool KanaKeys::FixSelection(fcitx::InputContext& ic, TypingState& state)
{
    if (!HasSurroundingText(ic))
        return false;
    const fcitx::SurroundingText& surrounding = ic.surroundingText();
    if (surrounding.anchor() == surrounding.cursor())
        return false;
    const std::string selected = surrounding.selectedText();
    if (!utf8::is_valid(selected.begin(), selected.end()))
        return false;
    const std::u16string keys = kana::WidenKeyText(utf8::utf8to16(selected));
    kana::ConversionOptions options = Options();
    options.CapsLock = kana::ReadsAsTypedWithCapsLock(keys);
    const std::u16string kanaText = kana::ConvertKanaKeys(keys, options);
    PendingEdit edit;
    edit.Text = ToUtf8(kanaText);
    if (edit.Text == selected)
        return false;
    edit.Activate = true;
    if (const auto typed = KeysOf(ic, state, keys, options.CapsLock))
        edit.Retype = RetypingOf(*typed, 0, kanaText);
    edit.Written = [&state, written = edit.Text, retype = edit.Retype,
                    selected](bool activated, bool composed) {
        state.LastFix = composed ? Fix{{}, retype->Head, selected, false, activated,
                                       retype->Composition, {}}
                                 : Fix{{}, written, selected, false, activated, {}, {}};
    };
    // A commit takes the place of the selection.
    state.Run.clear();
    return Replace(ic, state, 0, false, std::move(edit));
}

bool KanaKeys::FixRun(fcitx::InputContext& ic, TypingState& state)
{
    if (state.Run.empty())
        return false;
    const std::vector<RunKey> run(state.Run.begin(), state.Run.end());
    const std::vector<kana::TypedKey> typedKeys = TypedKeysOf(run);
    const std::string typed = ToUtf8(kana::TypedText(typedKeys));
    const bool byBackSpace = !HasSurroundingText(ic);
    if (!byBackSpace && !TextBeforeCursorEndsWith(ic, typed)) {
        // The text changed behind our back: leave it as it is.
        state.Break();
        return false;
    }
    const kana::RunFix fix = kana::FixTypedRun(typedKeys, Options().BackslashKana);
    const std::string replaced =
        ToUtf8(kana::TypedText(std::span(typedKeys).subspan(fix.From)));
    PendingEdit edit;
    edit.Text = ToUtf8(fix.Text);
    edit.Activate = true;
    edit.Retype = RetypingOf(std::span(run).subspan(fix.From), fix.LastSpan - fix.From, fix.Text);
    edit.Written = [&state, run, written = edit.Text, retype = edit.Retype, replaced,
                    byBackSpace](bool activated, bool composed) {
        state.LastFix =
            composed ? Fix{run, retype->Head, replaced, byBackSpace, activated, retype->Composition, {}}
                     : Fix{run, written, replaced, byBackSpace, activated, {}, {}};
    };
    if (!Replace(ic, state, run.size() - fix.From, byBackSpace, std::move(edit)))
        return false;
    state.Run.clear();
    return true;
}

bool KanaKeys::Undo(fcitx::InputContext& ic, Fix fix, TypingState& state)
{
    if (fix.Composition) {
        // The rest of the kana wait in the composition, which goes without a commit.
        if (CompositionOf(ic) != *fix.Composition) {
            state.Break();
            return false;
        }
        ClearComposition(ic);
        fix.Composition.reset();
    }
    if (!fix.ByBackSpace && !TextBeforeCursorEndsWith(ic, fix.Written)) {
        // A slow client (Firefox) may not have reported the fix yet.
        const auto around = AroundCursor(ic);
        if (around && fix.BeforeCommit && around->first == fix.BeforeCommit->first
            && around->second == fix.BeforeCommit->second) {
            state.LastFix = std::move(fix);
            state.UndoWhenShown = true;
            return true;
        }
        state.Break();
        return false;
    }
    const bool activated = fix.Activated;
    const std::vector<RunKey> run = std::move(fix.Run);
    // GTK 4.8 on Wayland takes a deletion of kana wrongly, keeping them or emptying
    // the line; BackSpaces, which come to it as keys, it takes right.
    const std::string_view frontend = ic.frontend();
    const bool byBackSpace = fix.ByBackSpace
        || ((frontend == "wayland_v2" || frontend == "wayland")
            && CharacterCount(fix.Written) != fix.Written.size());
    PendingEdit edit;
    edit.Text = fix.Replaced;
    edit.Written = [this, &ic, &state, activated, run](bool, bool) {
        if (activated && Instance->lastFocusedInputContext() == &ic) {
            Switching = true;
            Instance->deactivate();
            Switching = false;
        }
        state.Run.assign(run.begin(), run.end());
    };
    return Replace(ic, state, CharacterCount(fix.Written), byBackSpace, std::move(edit));
}

std::optional<Retyping> KanaKeys::RetypingOf(std::span<const RunKey> keys, std::size_t lastSpan,
                                             const std::u16string& text) const
{
    std::size_t from = lastSpan;
    // A space would start the conversion.
    for (std::size_t i = from; i < keys.size(); ++i) {
        if (keys[i].Typed.Unit == u' ')
            from = i + 1;
    }
    if (keys.size() - from > ComposeLimit)
        from = keys.size() - ComposeLimit;
    // A mark belongs with the kana before it.
    while (from < keys.size() && IsMarkKey(keys[from]))
        ++from;
    if (from == keys.size())
        return std::nullopt;
    const std::vector<kana::TypedKey> typed = TypedKeysOf(keys.subspan(from));
    const int backslashKana = Options().BackslashKana;
    const std::u16string kanaText = kana::ConvertTypedKeys(typed, backslashKana);
    if (!text.ends_with(kanaText))
        return std::nullopt;
    Retyping retyping;
    retyping.Head = ToUtf8(std::u16string_view(text).substr(0, text.size() - kanaText.size()));
    retyping.Composition = ToUtf8(kana::KeyboardKana(typed, backslashKana));
    for (const RunKey& key : keys.subspan(from))
        retyping.Keys.push_back(key.Key);
    return retyping;
}

bool KanaKeys::TypeAgain(fcitx::InputContext& ic, const Retyping& retyping)
{
    const auto start = std::chrono::steady_clock::now();
    Composing = true;
    HeldBack = false;
    bool taken = true;
    for (const fcitx::Key& key : retyping.Keys) {
        fcitx::KeyEvent press(&ic, key, false);
        ic.keyEvent(press);
        taken = press.accepted();
        fcitx::KeyEvent release(&ic, key, true);
        ic.keyEvent(release);
        if (!taken || HeldBack)
            break;
    }
    const std::string shown = CompositionOf(ic);
    const bool composed = taken && !HeldBack && shown == retyping.Composition;
    if (!composed) {
        FCITX_LOGC(Log, Debug) << "the input method showed \"" << shown << "\" for \""
                               << retyping.Composition << "\" (key taken: " << taken
                               << ", held back: " << HeldBack << "); committing the kana";
        ClearComposition(ic);
    }
    Composing = false;
    ic.updatePreedit();
    FCITX_LOGC(Log, Debug) << "typed " << retyping.Keys.size() << " keys again in "
                           << std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start).count()
                           << " ms";
    return composed;
}

void KanaKeys::ClearComposition(fcitx::InputContext& ic)
{
    const bool composing = std::exchange(Composing, true);
    // Input methods drop their composition on a reset.
    ic.reset();
    fcitx::InputPanel& panel = ic.inputPanel();
    if (!CompositionOf(ic).empty()) {
        panel.setClientPreedit(fcitx::Text());
        panel.setPreedit(fcitx::Text());
        ic.updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
    }
    Composing = composing;
    if (!Composing)
        ic.updatePreedit();
}

std::optional<std::vector<RunKey>> KanaKeys::KeysOf(fcitx::InputContext& ic,
                                                    const TypingState& state,
                                                    std::u16string_view text, bool capsLock)
{
    xkb_keymap* keymap = ClientKeymap(ic, state);
    const bool ro = *Config.Backslash == BackslashChoice::Ro;
    std::vector<RunKey> keys;
    for (const char16_t unit : text) {
        kana::TypedKey typed{unit, capsLock, kana::BackslashKey::Unknown};
        fcitx::KeyStates states;
        if (capsLock)
            states |= fcitx::KeyState::CapsLock;
        std::optional<int> code;
        if (unit == u'\\') {
            typed.Backslash = ro ? kana::BackslashKey::Ro : kana::BackslashKey::Yen;
            code = ro ? RoKeyCode : YenKeyCode;
        } else {
            const bool letter = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
            const bool upper = unit >= u'A' && unit <= u'Z';
            const auto sym = static_cast<fcitx::KeySym>(letter && upper ? unit - u'A' + u'a' : unit);
            code = KeyCodeOf(keymap, sym, 0);
            bool shift = letter && upper != capsLock;
            if (!code && !letter) {
                code = KeyCodeOf(keymap, sym, 1);
                shift = true;
            }
            if (shift)
                states |= fcitx::KeyState::Shift;
        }
        if (!code)
            return std::nullopt;
        keys.push_back({typed, fcitx::Key(static_cast<fcitx::KeySym>(unit), states, *code)});
    }
    return keys;
}

bool KanaKeys::Replace(fcitx::InputContext& ic, TypingState& state, std::size_t characters,
                       bool byBackSpace, PendingEdit edit)
{
    edit.ByBackSpace = byBackSpace;
    if (characters == 0) {
        state.Pending = std::move(edit);
        CommitPending(ic, state);
        return true;
    }
    if (byBackSpace) {
        const std::optional<int> code = BackSpaceCode(ic, state);
        if (!code)
            return false;
        edit.LastCursor = ic.cursorRect();
        edit.BackSpaces = characters;
        state.Pending = std::move(edit);
        const fcitx::Key backSpace(FcitxKey_BackSpace, fcitx::KeyStates(), *code);
        for (std::size_t i = 0; i < characters; ++i) {
            ic.forwardKey(backSpace, false);
            ic.forwardKey(backSpace, true);
        }
        if (std::string_view(ic.frontend()) == "xim")
            state.ReturningBackSpaces = characters;
        return true;
    }
    const auto around = AroundCursor(ic);
    if (!around || CharacterCount(around->first) < characters)
        return false;
    auto kept = around->first.begin();
    for (std::size_t i = CharacterCount(around->first) - characters; i > 0; --i)
        utf8::unchecked::next(kept);
    edit.Before = around->first;
    edit.Kept = std::string(around->first.begin(), kept);
    edit.After = around->second;
    // A client may apply the deletion at once and report its text from inside.
    state.Pending = std::move(edit);
    ic.deleteSurroundingText(-static_cast<int>(characters), static_cast<unsigned int>(characters));
    return true;
}

void KanaKeys::FollowSurroundingText(fcitx::InputContext& ic, TypingState& state)
{
    if (!state.Pending || state.Pending->ByBackSpace)
        return;
    const auto around = AroundCursor(ic);
    if (!around)
        return;
    const PendingEdit& edit = *state.Pending;
    const auto [before, after] = *around;
    if (after == edit.After && before == edit.Kept) {
        CommitPending(ic, state);
        return;
    }
    // Not yet applied, or only in part, or the cursor moved to the characters
    // first, as Firefox does.
    if (before.starts_with(edit.Kept)
        && ((after == edit.After && std::string_view(edit.Before).starts_with(before))
            || (before.size() <= edit.Before.size()
                && std::string(before).append(after) == edit.Before + edit.After)))
        return;
    // The client changed its text some other way: leave it to the user.
    state.Pending.reset();
    state.Break();
}

void KanaKeys::OnFixKeyReleased(fcitx::InputContext& ic, TypingState& state)
{
    PendingEdit& edit = *state.Pending;
    edit.FixKeyReleased = true;
    // An XIM client passes the BackSpaces back through fcitx5, and the last of
    // them says when.
    if (state.ReturningBackSpaces > 0)
        return;
    // Other clients send this release only after they have read the BackSpaces,
    // but may apply them later still; a cursor that has moved for each shows
    // they have.
    if (edit.CursorMoves >= edit.BackSpaces) {
        CommitPending(ic, state);
        return;
    }
    // A client that does not report its cursor after each gets the text after a
    // while, or once it has.
    edit.Deferred = Instance->eventLoop().addTimeEvent(
        CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + BackSpaceWait, 0,
        [this, &ic](fcitx::EventSourceTime*, std::uint64_t) {
            CommitPending(ic, StateOf(ic));
            return true;
        });
}

void KanaKeys::CommitAfterThis(fcitx::InputContext& ic, TypingState& state)
{
    state.Pending->Deferred =
        Instance->eventLoop().addDeferEvent([this, &ic](fcitx::EventSource*) {
            CommitPending(ic, StateOf(ic));
            return true;
        });
}

void KanaKeys::CheckRun(fcitx::InputContext& ic, TypingState& state)
{
    if (!state.RunToCheck)
        return;
    state.RunToCheck = false;
    // Firefox resets after the fix's own commit too; that leaves the fix be.
    if (state.Run.empty())
        return;
    // The text may not show the last keys yet, as Firefox reports it late. A cursor
    // put somewhere else shows other text after it, and one moved back within the
    // run shows the run's last keys there. The fix checks the whole run.
    const auto around = AroundCursor(ic);
    if (around && (!state.AfterRun || around->second == *state.AfterRun)) {
        const std::vector<RunKey> run(state.Run.begin(), state.Run.end());
        const std::string typed = ToUtf8(kana::TypedText(TypedKeysOf(run)));
        for (std::size_t shown = typed.size(); shown > 0; --shown) {
            if (around->first.ends_with(std::string_view(typed).substr(0, shown)))
                return;
        }
    }
    state.Break();
}

void KanaKeys::CommitPending(fcitx::InputContext& ic, TypingState& state)
{
    if (!state.Pending)
        return;
    PendingEdit edit = std::move(*state.Pending);
    state.Pending.reset();
    const bool activated = edit.Activate && ActivateAfterFix(ic);
    bool composed = false;
    std::string_view rest = edit.Text;
    if (activated && edit.Retype && *Config.AfterFix == AfterFixChoice::TypeAgain
        && InJapaneseInputMethod(*Instance, ic)) {
        Commit(ic, state, edit.Retype->Head);
        rest.remove_prefix(edit.Retype->Head.size());
        composed = TypeAgain(ic, *edit.Retype);
    }
    if (!composed)
        Commit(ic, state, std::string(rest));
    if (edit.Written)
        edit.Written(activated, composed);
    if (state.LastFix && !edit.ByBackSpace && !edit.Before.empty())
        state.LastFix->BeforeCommit.emplace(edit.Kept, edit.After);
}

void KanaKeys::Commit(fcitx::InputContext& ic, TypingState& state, const std::string& text)
{
    if (text.empty())
        return;
    state.OwnCommits.push_back(text);
    ic.commitString(text);
}

std::optional<int> KanaKeys::BackSpaceCode(fcitx::InputContext& ic, const TypingState& state)
{
    // fcitx5's Wayland frontends find the key themselves: input-method-v2 looks a key
    // with no code up in the keymap the compositor sent with the keys, and
    // input-method-v1 forwards the keysym alone.
    const std::string_view frontend = ic.frontend();
    if (!ic.display().starts_with("x11:") && (frontend == "wayland_v2" || frontend == "wayland"))
        return 0;
    return KeyCodeOf(ClientKeymap(ic, state), FcitxKey_BackSpace);
}

xkb_keymap* KanaKeys::ClientKeymap(fcitx::InputContext& ic, const TypingState& state)
{
    const std::string display = ic.display();
    if (display.starts_with("x11:")) {
        if (fcitx::AddonInstance* xcb = Instance->addonManager().addon("xcb")) {
            if (xkb_state* keymap = xcb->call<fcitx::IXCBModule::xkbState>(display.substr(4)))
                return xkb_state_get_keymap(keymap);
        }
    }
    // Other frontends keep the keymap to themselves, so go by the layout's, and only
    // while the keys that came agree with it.
    return state.ForeignKeymap ? nullptr : LayoutKeymap();
}

bool KanaKeys::MatchesLayoutKeymap(const fcitx::Key& key)
{
    if (key.code() == 0)
        return true;
    xkb_keymap* keymap = LayoutKeymap();
    if (keymap == nullptr)
        return false;
    const auto code = static_cast<xkb_keycode_t>(key.code());
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == static_cast<xkb_keysym_t>(key.sym())
                    || xkb_keysym_to_upper(syms[i]) == static_cast<xkb_keysym_t>(key.sym()))
                    return true;
            }
        }
    }
    return false;
}

xkb_keymap* KanaKeys::LayoutKeymap()
{
    if (!XkbContext)
        return nullptr;
    const std::string layout = Instance->inputMethodManager().currentGroup().defaultLayout();
    auto found = Keymaps.find(layout);
    if (found == Keymaps.end()) {
        // fcitx5 writes a layout with a variant as "layout-variant".
        const std::size_t dash = layout.find('-');
        const std::string name = layout.substr(0, dash);
        const std::string variant = dash == std::string::npos ? "" : layout.substr(dash + 1);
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

bool KanaKeys::ActivateAfterFix(fcitx::InputContext& ic)
{
    if (!*Config.ActivateAfterFix || Instance->lastFocusedInputContext() != &ic)
        return false;
    const std::string before = Instance->inputMethod(&ic);
    Switching = true;
    Instance->activate();
    Switching = false;
    return Instance->inputMethod(&ic) != before;
}

bool KanaKeys::InputMethodIsOff(fcitx::InputContext& ic)
{
    const fcitx::InputMethodEntry* entry = Instance->inputMethodEntry(&ic);
    if (entry == nullptr || entry->isKeyboard())
        return true;
    // The first input method of the group is the one that is on when fcitx5 is "off".
    const auto& items = Instance->inputMethodManager().currentGroup().inputMethodList();
    return !items.empty() && items.front().name() == entry->uniqueName();
}

kana::ConversionOptions KanaKeys::Options() const
{
    return {.CapsLock = false,
            .BackslashKana = *Config.Backslash == BackslashChoice::Ro ? 1 : 0};
}

class KanaKeysFactory : public fcitx::AddonFactory {
public:
    fcitx::AddonInstance* create(fcitx::AddonManager* manager) override
    {
        return new KanaKeys(manager->instance());
    }
};

}  // namespace kanakeys

FCITX_ADDON_FACTORY(kanakeys::KanaKeysFactory);
