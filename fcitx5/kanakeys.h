#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include <fcitx-config/configuration.h>
#include <fcitx-config/enum.h>
#include <fcitx-config/option.h>
#include <fcitx-config/rawconfig.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/handlertable.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/misc.h>
#include <fcitx/addoninstance.h>
#include <fcitx/event.h>
#include <fcitx/inputcontextproperty.h>
#include <fcitx/instance.h>

#include "client.h"
#include "session.h"

namespace kanakeys {

// What a backslash means where the key that typed it is not known.
enum class BackslashChoice { Choonpu, Ro };
FCITX_CONFIG_ENUM_NAME(BackslashChoice, "Choonpu", "Ro");

// How the configuration tool shows the two choices.
struct BackslashChoiceAnnotation {
    bool skipDescription() { return false; }
    bool skipSave() { return false; }
    void dumpDescription(fcitx::RawConfig& config) const
    {
        config.setValueByPath("EnumI18n/0", "「ー」にする (ー, chōonpu)");
        config.setValueByPath("EnumI18n/1", "「ろ」にする (ろ, ro)");
    }
};

// What the fix does when the input method it turns on is a Japanese one.
enum class AfterFixChoice { TypeAgain, CommitKana };
FCITX_CONFIG_ENUM_NAME(AfterFixChoice, "TypeAgain", "CommitKana");

struct AfterFixChoiceAnnotation {
    bool skipDescription() { return false; }
    bool skipSave() { return false; }
    void dumpDescription(fcitx::RawConfig& config) const
    {
        config.setValueByPath("EnumI18n/0",
                              "キーを打ち直して変換を待つ (Type the keys again into it, ready for kanji)");
        config.setValueByPath("EnumI18n/1", "かなを確定する (Commit the kana)");
    }
};

FCITX_CONFIGURATION(
    KanaKeysConfig,
    fcitx::KeyListOption FixKeys{this,
                                 "FixKeys",
                                 "かなに直すキー (Keys that turn the typed keys into kana)",
                                 {fcitx::Key(FcitxKey_Henkan)},
                                 fcitx::KeyListConstrain({fcitx::KeyConstrainFlag::AllowModifierLess})};
    fcitx::KeyListOption TypeBackKeys{
        this,
        "TypeBackKeys",
        "英字に戻すキー (Key that turns it back into the keys typed)",
        {fcitx::Key(FcitxKey_Henkan, fcitx::KeyState::Shift)},
        fcitx::KeyListConstrain()};
    fcitx::Option<bool> ActivateAfterFix{
        this, "ActivateAfterFix",
        "直したあと入力メソッドをオンにする (Turn the input method on after a fix)", true};
    fcitx::OptionWithAnnotation<AfterFixChoice, AfterFixChoiceAnnotation> AfterFix{
        this, "AfterFix",
        "オンになったのが日本語入力のとき (When that is a Japanese input method)",
        AfterFixChoice::TypeAgain};
    fcitx::Option<bool> AutoFix{this, "AutoFix", "打ちながら直す (Fix while typing)", false};
    fcitx::Option<bool> AutoFixInTerminals{
        this, "AutoFixInTerminals",
        "端末でも打ちながら直す (Fix while typing in terminals too)", false};
    fcitx::OptionWithAnnotation<BackslashChoice, BackslashChoiceAnnotation> Backslash{
        this, "Backslash",
        "キーのわからない「\\」の意味 (What a backslash stands for when its key is unknown)",
        BackslashChoice::Choonpu};);

class KanaKeys;

// One input context as the fix sees it, and the fix's session for it. It lives in
// memory only.
class TypingState final : public fcitx::InputContextProperty, public fix::Client {
public:
    TypingState(KanaKeys& addon, fcitx::InputContext& ic);

    fix::Session& Session() { return Session_; }
    void ForgetInputMethod() { ImOff.reset(); }

    fix::ClientTraits Traits() const override;
    bool IsPassword() const override;
    fix::SurroundingText Surrounding() const override;
    fix::CursorRect Cursor() const override;
    xkb_keymap* ServerKeymap() override;
    xkb_keymap* LayoutKeymap() override;
    void DeleteBeforeCursor(std::size_t characters) override;
    void ForwardKey(const fix::Key& key, bool release) override;
    void Commit(const std::string& text) override;
    void Wake(fix::Timer timer, std::uint64_t microseconds) override;
    void CancelWake(fix::Timer timer) override;
    bool InputMethodIsOff() override;
    bool TurnInputMethodOn() override;
    void TurnInputMethodOff() override;
    bool ComposesKana() override;
    bool TypeAgain(std::span<const fix::Key> keys, std::string_view composition) override;
    std::string Composition() override;
    void ClearComposition() override;
    void Note(std::string_view message) override;

private:
    std::unique_ptr<fcitx::EventSource>& TimerFor(fix::Timer timer);

    KanaKeys& Addon;
    fcitx::InputContext& Ic;
    fix::Session Session_;
    std::array<std::unique_ptr<fcitx::EventSource>, fix::TimerCount> Timers;
    // Whether the input method is off, asked for at every key: known until the input
    // method or the group changes (ImGeneration).
    std::optional<bool> ImOff;
    std::uint64_t ImOffGeneration = 0;
};

// Watches the keys that reach applications as typed and, on the fix key, turns the
// last run of them, or the selection, into kana where it stands.
class KanaKeys final : public fcitx::AddonInstance {
public:
    explicit KanaKeys(fcitx::Instance* instance);

    void reloadConfig() override;
    const fcitx::Configuration* getConfig() const override { return &Config; }
    void setConfig(const fcitx::RawConfig& config) override;

private:
    friend class TypingState;

    void OnKeyBeforeInputMethod(fcitx::KeyEvent& event);
    void OnKeyTyped(const fcitx::KeyEvent& event);
    // The fix's settings from the configuration.
    void TakeSettings();
    // The key of an event as the fix sees it: the raw key, as the client got it.
    static fix::Key FixKeyOf(const fcitx::Key& key);
    // Types the keys into the input method now on. Returns whether it then shows
    // exactly their kana in its composition; where not, the composition is cleared
    // and nothing it made has reached the client.
    bool TypeAgain(fcitx::InputContext& ic, std::span<const fix::Key> keys,
                   std::string_view composition);
    void ClearComposition(fcitx::InputContext& ic);
    xkb_keymap* ServerKeymap(fcitx::InputContext& ic);
    xkb_keymap* LayoutKeymap();
    // Returns whether an input method was turned on.
    bool Activate(fcitx::InputContext& ic);
    void Deactivate(fcitx::InputContext& ic);
    bool InputMethodIsOff(fcitx::InputContext& ic);
    bool IsFixKey(fcitx::KeySym sym) const;
    TypingState& StateOf(fcitx::InputContext& ic);

    fcitx::Instance* Instance;
    KanaKeysConfig Config;
    fix::Settings FixSettings;
    fcitx::FactoryFor<TypingState> StateFactory{
        [this](fcitx::InputContext& ic) { return new TypingState(*this, ic); }};
    std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> Watchers;
    bool Switching = false;  // our own switch of the input method is no break
    std::uint64_t ImGeneration = 0;  // counts changes of the group
    // Our keys to the input method and what it makes of them are not the user's.
    bool Composing = false;
    bool HeldBack = false;  // the input method sent the client something meanwhile
    bool HoldComposition = false;  // while the keys go in, not while it is cleared
    fcitx::UniqueCPtr<xkb_context, xkb_context_unref> XkbContext;
    std::map<std::string, fcitx::UniqueCPtr<xkb_keymap, xkb_keymap_unref>> Keymaps;
};

}  // namespace kanakeys
