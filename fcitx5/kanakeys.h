#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
#include <fcitx-utils/rect.h>
#include <fcitx/addoninstance.h>
#include <fcitx/event.h>
#include <fcitx/inputcontextproperty.h>
#include <fcitx/instance.h>

#include "kana_key_table.h"
#include "typed_keys.h"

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
    fcitx::Option<bool> ActivateAfterFix{
        this, "ActivateAfterFix",
        "直したあと入力メソッドをオンにする (Turn the input method on after a fix)", true};
    fcitx::OptionWithAnnotation<AfterFixChoice, AfterFixChoiceAnnotation> AfterFix{
        this, "AfterFix",
        "オンになったのが日本語入力のとき (When that is a Japanese input method)",
        AfterFixChoice::TypeAgain};
    fcitx::OptionWithAnnotation<BackslashChoice, BackslashChoiceAnnotation> Backslash{
        this, "Backslash",
        "キーのわからない「\\」の意味 (What a backslash stands for when its key is unknown)",
        BackslashChoice::Choonpu};);

// The most keys a run holds; older keys drop out and stay as they were typed.
inline constexpr std::size_t RunLimit = 4096;
// The most keys typed again into an input method's composition; the kana of the
// keys before them are committed. Mozc takes about a millisecond a key, and the
// desktop waits meanwhile.
inline constexpr std::size_t ComposeLimit = 256;

// A key of the run: what it typed, and the key itself, to type it again.
struct RunKey {
    kana::TypedKey Typed;
    fcitx::Key Key;
};

// What the last fix changed, so that the fix key pressed again can put it back.
struct Fix {
    std::vector<RunKey> Run;  // the run before the fix; empty for a selection
    std::string Written;      // what the fix committed into the text
    std::string Replaced;     // what it took out
    bool ByBackSpace = false; // the client has no surrounding text
    bool Activated = false;   // the fix turned the input method on
    // The rest of the kana wait in the input method's composition.
    std::optional<std::string> Composition;
    // The client's text around the cursor just before the commit, while the client
    // has yet to report the commit.
    std::optional<std::pair<std::string, std::string>> BeforeCommit;
};

// A change on its way to the client. The characters before the cursor go first;
// what takes their place waits until the client shows them gone, since clients
// may apply a commit before a deletion or BackSpaces sent ahead of it.
// Keys to type again into a Japanese input method in place of their kana.
struct Retyping {
    std::string Head;  // committed first: the start of the text, not typed again
    std::vector<fcitx::Key> Keys;
    std::string Composition;  // what the input method shows for the keys
};

struct PendingEdit {
    std::string Text;  // what takes the characters' place
    // The fix turns the input method on, and may then type keys again into it.
    bool Activate = false;
    std::optional<Retyping> Retype;
    // What follows once Text is written: whether an input method came on, and
    // whether the keys wait in its composition.
    std::function<void(bool activated, bool composed)> Written;
    bool ByBackSpace = false;
    // With surrounding text: the text before the cursor as it was, and as it must
    // be once the characters are out, and the text after it, which stays.
    std::string Before;
    std::string Kept;
    std::string After;
    // With BackSpaces: the fix key's release comes after them in the client.
    bool FixKeyReleased = false;
    // The cursor moves once for each BackSpace the client applies: a client that
    // shows one move may still have the others queued.
    std::size_t BackSpaces = 0;
    fcitx::Rect LastCursor;
    std::size_t CursorMoves = 0;
    std::unique_ptr<fcitx::EventSource> Deferred;
};

// The state kept for each input context. It lives in memory only.
class TypingState : public fcitx::InputContextProperty {
public:
    std::deque<RunKey> Run;          // printable keys typed since the last break
    std::optional<Fix> LastFix;      // cleared by any other key or break
    bool SwallowFixRelease = false;  // the fix key's press was ours, so is its release
    std::optional<PendingEdit> Pending;
    // XIM clients pass forwarded keys back through fcitx5 before they apply them.
    std::size_t ReturningBackSpaces = 0;
    // A key since the last break came with a key code that the layout's keymap
    // gives another key: a virtual keyboard with a keymap of its own.
    bool ForeignKeymap = false;
    // The client reset its input method; its next text tells whether the run
    // still stands.
    bool RunToCheck = false;
    // The client's text after the cursor as the run began, which typing leaves be.
    std::optional<std::string> AfterRun;
    // The fix key came again before the client reported the fix: undo once it does.
    bool UndoWhenShown = false;
    // Our own commits, which are no break. fcitx5 may deliver them after the key
    // that made them has been handled.
    std::deque<std::string> OwnCommits;

    void Break()
    {
        Run.clear();
        LastFix.reset();
        ForeignKeymap = false;
        RunToCheck = false;
        UndoWhenShown = false;
    }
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
    void OnKeyBeforeInputMethod(fcitx::KeyEvent& event);
    void OnKeyTyped(const fcitx::KeyEvent& event);
    // Each returns whether it took the fix key; one that did not changed nothing.
    bool FixTyped(fcitx::InputContext& ic, TypingState& state);
    bool FixSelection(fcitx::InputContext& ic, TypingState& state);
    bool FixRun(fcitx::InputContext& ic, TypingState& state);
    bool Undo(fcitx::InputContext& ic, Fix fix, TypingState& state);

    // Takes the characters before the cursor out and, once the client has taken
    // that, writes text in their place and calls written. Returns false, having
    // changed nothing, where the characters cannot be taken out.
    bool Replace(fcitx::InputContext& ic, TypingState& state, std::size_t characters,
                 bool byBackSpace, PendingEdit edit);
    // The keys of a fix to type again in place of its kana: the span that ends
    // the text, from after its last space, at most ComposeLimit keys.
    std::optional<Retyping> RetypingOf(std::span<const RunKey> keys, std::size_t lastSpan,
                                       const std::u16string& text) const;
    // Types the keys into the input method now on. Returns whether it then shows
    // exactly their kana in its composition; where not, the composition is cleared
    // and nothing it made has reached the client.
    bool TypeAgain(fcitx::InputContext& ic, const Retyping& retyping);
    void ClearComposition(fcitx::InputContext& ic);
    // The keys that type the characters of a selection, where the keymap has them all.
    std::optional<std::vector<RunKey>> KeysOf(fcitx::InputContext& ic, const TypingState& state,
                                              std::u16string_view text, bool capsLock);
    // Ends the run after a reset unless the client's text still ends with it.
    void CheckRun(fcitx::InputContext& ic, TypingState& state);
    // Moves a pending change on by what the client's text now shows.
    void FollowSurroundingText(fcitx::InputContext& ic, TypingState& state);
    void OnFixKeyReleased(fcitx::InputContext& ic, TypingState& state);
    // Commits the pending text once fcitx5 has sent what it is sending now.
    void CommitAfterThis(fcitx::InputContext& ic, TypingState& state);
    void CommitPending(fcitx::InputContext& ic, TypingState& state);
    void Commit(fcitx::InputContext& ic, TypingState& state, const std::string& text);
    // The key code of BackSpace in the keymap the client's keys come from.
    std::optional<int> BackSpaceCode(fcitx::InputContext& ic, const TypingState& state);
    xkb_keymap* ClientKeymap(fcitx::InputContext& ic, const TypingState& state);
    bool MatchesLayoutKeymap(const fcitx::Key& key);
    xkb_keymap* LayoutKeymap();
    // Returns whether an input method was turned on.
    bool ActivateAfterFix(fcitx::InputContext& ic);
    bool InputMethodIsOff(fcitx::InputContext& ic);
    kana::ConversionOptions Options() const;
    bool IsFixKey(fcitx::KeySym sym) const;
    TypingState& StateOf(fcitx::InputContext& ic);

    fcitx::Instance* Instance;
    KanaKeysConfig Config;
    fcitx::FactoryFor<TypingState> StateFactory{
        [](fcitx::InputContext&) { return new TypingState; }};
    std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> Watchers;
    bool Switching = false;  // our own switch of the input method is no break
    // Our keys to the input method and what it makes of them are not the user's.
    bool Composing = false;
    bool HeldBack = false;  // the input method sent the client something meanwhile
    fcitx::UniqueCPtr<xkb_context, xkb_context_unref> XkbContext;
    std::map<std::string, fcitx::UniqueCPtr<xkb_keymap, xkb_keymap_unref>> Keymaps;
};

}  // namespace kanakeys
