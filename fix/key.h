#pragma once

#include <cstdint>

#include "typed_keys.h"

namespace kanakeys::fix {

// X key codes of the two backslash keys of a Japanese keyboard.
inline constexpr int YenKeyCode = 132;
inline constexpr int RoKeyCode = 97;

// A key as the fix sees it, whichever front-end it came through.
struct Key {
    std::uint32_t Sym = 0;  // its keysym
    int Code = 0;           // its X key code (evdev's + 8, IBus's + 8); 0 where unknown
    bool Shift = false;
    bool CapsLock = false;
    bool Command = false;  // Ctrl, Alt, Super, Hyper or Meta held
    // The front-end's own modifier bits, to type the key again as it came.
    std::uint32_t States = 0;
};

struct KeyEvent {
    fix::Key Key;
    bool Release = false;
    bool Repeat = false;   // a held key's repeat
    bool FixKey = false;   // one of the fix keys, modifiers and all
    bool FixSym = false;   // a fix key's keysym, whatever the modifiers
    // One of the keys that turn what a Japanese input method made back into the keys
    // typed; its keysym counts as a fix key's for FixSym.
    bool TypeBackKey = false;
};

// Keys that change no text and so neither extend nor break a run.
bool ChangesNoText(const Key& key);

// The character a key types into a run: printable ASCII from the main keys, or
// nothing (0), which breaks the run.
char16_t RunCharacter(const Key& key);

kana::BackslashKey BackslashKeyOf(const Key& key);

}  // namespace kanakeys::fix
