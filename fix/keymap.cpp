#include "keymap.h"

namespace kanakeys::fix {

std::optional<int> KeyCodeOf(xkb_keymap* keymap, std::uint32_t sym, xkb_level_index_t level)
{
    if (keymap == nullptr)
        return std::nullopt;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
         code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
        if (count == 1 && syms[0] == sym)
            return static_cast<int>(code);
    }
    return std::nullopt;
}

bool KeymapAgrees(xkb_keymap* keymap, const Key& key)
{
    if (key.Code == 0)
        return true;
    if (keymap == nullptr)
        return false;
    const auto code = static_cast<xkb_keycode_t>(key.Code);
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == key.Sym || xkb_keysym_to_upper(syms[i]) == key.Sym)
                    return true;
            }
        }
    }
    return false;
}

std::optional<std::vector<RunKey>> KeysOf(xkb_keymap* keymap, std::u16string_view text,
                                          bool capsLock, bool backslashIsRo)
{
    std::vector<RunKey> keys;
    for (const char16_t unit : text) {
        kana::TypedKey typed{unit, capsLock, kana::BackslashKey::Unknown};
        Key key{.Sym = unit, .CapsLock = capsLock};
        std::optional<int> code;
        if (unit == u'\\') {
            typed.Backslash = backslashIsRo ? kana::BackslashKey::Ro : kana::BackslashKey::Yen;
            code = backslashIsRo ? RoKeyCode : YenKeyCode;
        } else {
            const bool upper = unit >= u'A' && unit <= u'Z';
            const bool letter = upper || (unit >= u'a' && unit <= u'z');
            code = KeyCodeOf(keymap, upper ? unit - u'A' + u'a' : unit, 0);
            key.Shift = letter && upper != capsLock;
            if (!code && !letter) {
                code = KeyCodeOf(keymap, unit, 1);
                key.Shift = true;
            }
        }
        if (!code)
            return std::nullopt;
        key.Code = *code;
        keys.push_back({typed, key});
    }
    return keys;
}

}  // namespace kanakeys::fix
