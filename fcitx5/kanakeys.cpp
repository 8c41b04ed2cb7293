#include "kanakeys.h"

#include <span>
#include <string_view>
#include <utility>

#include <utf8.h>

#include <fcitx-config/iniparser.h>
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/keysym.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodentry.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/surroundingtext.h>

#include "convert_kana_keys.h"

namespace kanakeys {

namespace {

constexpr const char* ConfigFile = "conf/kanakeys.conf";

// X key codes of the two backslash keys of a Japanese keyboard.
constexpr int YenKeyCode = 132;
constexpr int RoKeyCode = 97;
// BackSpace has this key code on every layout; XIM clients read the code, not the symbol.
constexpr int BackSpaceKeyCode = 22;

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

// Whether the client's text just before the cursor is this text.
bool TextBeforeCursorEndsWith(const fcitx::InputContext& ic, std::string_view expected)
{
    const std::string& text = ic.surroundingText().text();
    if (!utf8::is_valid(text.begin(), text.end()))
        return false;
    auto cursor = text.begin();
    const unsigned int characters = ic.surroundingText().cursor();
    for (unsigned int i = 0; i < characters && cursor != text.end(); ++i)
        utf8::unchecked::next(cursor);
    return std::string_view(text.data(), static_cast<std::size_t>(cursor - text.begin()))
        .ends_with(expected);
}

}  // namespace

KanaKeys::KanaKeys(fcitx::Instance* instance) : Instance(instance)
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

    // Whatever else moves the cursor or changes the text ends the run.
    for (const EventType type :
         {EventType::InputContextFocusIn, EventType::InputContextFocusOut,
          EventType::InputContextReset, EventType::InputContextCommitString}) {
        Watchers.push_back(Instance->watchEvent(
            type, EventWatcherPhase::PreInputMethod, [this](fcitx::Event& event) {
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
    fcitx::InputContext& ic = *event.inputContext();
    TypingState& state = StateOf(ic);
    if (IsPassword(ic)) {
        state.Break();
        return;
    }
    const fcitx::Key key = event.key();
    if (state.ReturningBackSpaces > 0 && key.sym() == FcitxKey_BackSpace) {
        if (event.isRelease())
            --state.ReturningBackSpaces;
        return;
    }
    if (event.isRelease()) {
        if (state.SwallowFixRelease && IsFixKey(key.sym())) {
            state.SwallowFixRelease = false;
            // The client sends this release only after the BackSpaces before it.
            CommitPending(ic, state);
            event.filterAndAccept();
        }
        return;
    }
    // By now fcitx5 has delivered every commit made before this key.
    state.OwnCommits.clear();
    CommitPending(ic, state);
    if (key.checkKeyList(*Config.FixKeys)) {
        // A held key repeats, and an XIM client sends each commit back as a
        // repeat of the key that made it: neither is a new press.
        if (event.rawKey().states().test(fcitx::KeyState::Repeat))
            return;
        if (FixTyped(ic, state)) {
            state.SwallowFixRelease = true;
            event.filterAndAccept();
        }
        return;
    }
    if (!ChangesNoText(event.rawKey()))
        state.LastFix.reset();
}

void KanaKeys::OnKeyTyped(const fcitx::KeyEvent& event)
{
    fcitx::InputContext& ic = *event.inputContext();
    const fcitx::Key key = event.rawKey();
    if (event.isRelease() || IsPassword(ic) || ChangesNoText(key) || IsFixKey(key.sym()))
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
    state.Run.push_back({static_cast<char16_t>(unicode),
                         key.states().test(fcitx::KeyState::CapsLock), BackslashKeyOf(key)});
    if (state.Run.size() > RunLimit)
        state.Run.pop_front();
}

bool KanaKeys::FixTyped(fcitx::InputContext& ic, TypingState& state)
{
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
    const std::string written = ToUtf8(kana::ConvertKanaKeys(keys, options));
    if (written == selected)
        return false;
    // A commit takes the place of the selection.
    Replace(ic, state, 0, false, written);
    state.Run.clear();
    state.LastFix = Fix{{}, written, selected, false, ActivateAfterFix(ic)};
    return true;
}

bool KanaKeys::FixRun(fcitx::InputContext& ic, TypingState& state)
{
    if (state.Run.empty())
        return false;
    std::vector<kana::TypedKey> run(state.Run.begin(), state.Run.end());
    const std::string typed = ToUtf8(kana::TypedText(run));
    const bool byBackSpace = !HasSurroundingText(ic);
    if (!byBackSpace && !TextBeforeCursorEndsWith(ic, typed)) {
        // The text changed behind our back: leave it as it is.
        state.Break();
        return false;
    }
    const kana::RunFix fix = kana::FixTypedRun(run, Options().BackslashKana);
    const std::string written = ToUtf8(fix.Text);
    const std::string replaced = ToUtf8(kana::TypedText(std::span(run).subspan(fix.From)));
    Replace(ic, state, run.size() - fix.From, byBackSpace, written);
    state.Run.clear();
    state.LastFix = Fix{std::move(run), written, replaced, byBackSpace, ActivateAfterFix(ic)};
    return true;
}

bool KanaKeys::Undo(fcitx::InputContext& ic, Fix fix, TypingState& state)
{
    if (!fix.ByBackSpace && !(HasSurroundingText(ic) && TextBeforeCursorEndsWith(ic, fix.Written))) {
        state.Break();
        return false;
    }
    Replace(ic, state, CharacterCount(fix.Written), fix.ByBackSpace, fix.Replaced);
    if (fix.Activated && Instance->lastFocusedInputContext() == &ic) {
        Switching = true;
        Instance->deactivate();
        Switching = false;
    }
    state.Run.assign(fix.Run.begin(), fix.Run.end());
    return true;
}

void KanaKeys::Replace(fcitx::InputContext& ic, TypingState& state, std::size_t characters,
                       bool byBackSpace, const std::string& text)
{
    if (byBackSpace) {
        const fcitx::Key backSpace(FcitxKey_BackSpace, fcitx::KeyStates(), BackSpaceKeyCode);
        for (std::size_t i = 0; i < characters; ++i) {
            ic.forwardKey(backSpace, false);
            ic.forwardKey(backSpace, true);
        }
        // Clients queue forwarded keys but apply a commit at once, so a commit sent
        // now would land before the BackSpaces and they would eat it. The fix key's
        // release comes after them.
        state.PendingCommit = text;
        state.ReturningBackSpaces = characters;
    } else {
        if (characters > 0)
            ic.deleteSurroundingText(-static_cast<int>(characters),
                                     static_cast<unsigned int>(characters));
        Commit(ic, state, text);
    }
}

void KanaKeys::CommitPending(fcitx::InputContext& ic, TypingState& state)
{
    if (!state.PendingCommit)
        return;
    const std::string text = std::move(*state.PendingCommit);
    state.PendingCommit.reset();
    state.ReturningBackSpaces = 0;
    Commit(ic, state, text);
}

void KanaKeys::Commit(fcitx::InputContext& ic, TypingState& state, const std::string& text)
{
    if (text.empty())
        return;
    state.OwnCommits.push_back(text);
    ic.commitString(text);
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
