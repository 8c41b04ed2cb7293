#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "key.h"
#include "run.h"

namespace kanakeys::fix {

// The first key code that gives sym at this level of the first layout: 0 with no
// modifier, 1 with Shift.
std::optional<int> KeyCodeOf(xkb_keymap* keymap, std::uint32_t sym, xkb_level_index_t level = 0);

// Whether the keymap gives the key's keysym at its key code, in any layout and at
// any level. A key with no code agrees with any keymap.
bool KeymapAgrees(xkb_keymap* keymap, const Key& key);

// The keys that type text (a selection) with this Caps Lock state, where the keymap
// has them all. A backslash is given the key the settings say it stands for.
std::optional<std::vector<RunKey>> KeysOf(xkb_keymap* keymap, std::u16string_view text,
                                          bool capsLock, bool backslashIsRo);

}  // namespace kanakeys::fix
