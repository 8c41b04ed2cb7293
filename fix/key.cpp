#include "key.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace kanakeys::fix {

namespace {

bool IsModifier(std::uint32_t sym)
{
    switch (sym) {
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_L:
    case XKB_KEY_Hyper_R:
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool ChangesNoText(const Key& key)
{
    switch (key.Sym) {
    case XKB_KEY_Caps_Lock:
    case XKB_KEY_Shift_Lock:
    case XKB_KEY_Eisu_toggle:
    case XKB_KEY_Num_Lock:
        return true;
    default:
        return IsModifier(key.Sym);
    }
}

char16_t RunCharacter(const Key& key)
{
    // The keypad's keys type digits too, but no kana.
    if (key.Sym >= XKB_KEY_KP_Space && key.Sym <= XKB_KEY_KP_Equal)
        return 0;
    const std::uint32_t unicode = xkb_keysym_to_utf32(key.Sym);
    return unicode >= 0x20 && unicode <= 0x7E ? static_cast<char16_t>(unicode) : 0;
}

kana::BackslashKey BackslashKeyOf(const Key& key)
{
    switch (key.Code) {
    case YenKeyCode:
        return kana::BackslashKey::Yen;
    case RoKeyCode:
        return kana::BackslashKey::Ro;
    default:
        return kana::BackslashKey::Unknown;
    }
}

}  // namespace kanakeys::fix
