#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <xkbcommon/xkbcommon.h>

#include "key.h"
#include "text.h"

namespace kanakeys::fix {

// What the front-end knows of how a client takes what is sent to it.
struct ClientTraits {
    // Its keys come from an X server whose keymap the front-end has.
    bool X11Display = false;
    // Wayland's text-input: the client's text comes in a batch of its state, and what
    // is sent before the batch ends goes with the batch before, which the client drops.
    bool Wayland = false;
    // XIM: forwarded keys come back through the front-end before the client applies them.
    bool ReturnsForwardedKeys = false;
    // The client takes a forwarded release as a press (kitty through fcitx5's IBus front end).
    bool PressesOnly = false;
    // Forwarded keys need no key code: the front-end finds it in the client's keymap.
    bool FindsKeyCodes = false;
    // A fix cannot be made safely here, so the fix key is the client's (alacritty over
    // XIM applies the last BackSpace only at its next event and may lose a commit).
    bool LeftAlone = false;
};

// Where the client shows its cursor, in whatever units the front-end has.
struct CursorRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const CursorRect&) const = default;
};

// The fix's settings, as the front-end reads them from its configuration.
struct Settings {
    bool ActivateAfterFix = true;   // turn the input method on after a fix
    bool TypeAgain = true;          // then type the keys again into a Japanese one
    bool BackslashIsRo = false;     // a backslash whose key is not known is ろ, not ー
    // Fix a run without the key once its end reads as kana typing beyond doubt.
    bool AutoFix = false;
    // ... in clients without surrounding text too, where the fix goes by BackSpace.
    bool AutoFixInTerminals = false;
    int BackslashKana() const { return BackslashIsRo ? 1 : 0; }
};

// The wake-ups a session asks for.
enum class Timer {
    HandOver,  // the text waiting for the client to take the characters out
    Report,    // a report of the client's text, answered once the front-end has all of it
    AutoFix,   // the fix without the key, once the key that made it due has gone on
};
inline constexpr std::size_t TimerCount = 3;

// One client as the fix sees it: what the client has reported, and what the fix
// asks of it. Each front-end implements this for each of its input contexts.
class Client {
public:
    virtual ~Client() = default;

    virtual ClientTraits Traits() const = 0;
    virtual bool IsPassword() const = 0;
    virtual SurroundingText Surrounding() const = 0;
    virtual CursorRect Cursor() const = 0;
    // The X server's keymap on X11; null elsewhere.
    virtual xkb_keymap* ServerKeymap() = 0;
    // The keymap of the keyboard layout the front-end is set to.
    virtual xkb_keymap* LayoutKeymap() = 0;

    // Takes characters out before the cursor.
    virtual void DeleteBeforeCursor(std::size_t characters) = 0;
    virtual void ForwardKey(const Key& key, bool release) = 0;
    virtual void Commit(const std::string& text) = 0;
    // Calls the session's OnTimer after microseconds, or with 0 once the front-end has
    // sent what it is sending now. A later call replaces an earlier one.
    virtual void Wake(Timer timer, std::uint64_t microseconds) = 0;
    virtual void CancelWake(Timer timer) = 0;

    // The input method: whether it is off (a keyboard layout), to turn it on after a
    // fix (returns whether one came on) and off for the undo.
    virtual bool InputMethodIsOff() = 0;
    virtual bool TurnInputMethodOn() = 0;
    virtual void TurnInputMethodOff() = 0;
    // Whether the input method now on may compose kana (any but a keyboard layout).
    virtual bool ComposesKana() = 0;
    // Types the keys into the input method now on. Returns whether it then shows
    // exactly composition; where not, its composition is cleared and nothing it made
    // has reached the client.
    virtual bool TypeAgain(std::span<const Key> keys, std::string_view composition) = 0;
    virtual std::string Composition() = 0;
    // Drops the composition with no commit.
    virtual void ClearComposition() = 0;

    // What the session did and why, for the front-end's debug log.
    virtual void Note(std::string_view /*message*/) {}
};

}  // namespace kanakeys::fix
