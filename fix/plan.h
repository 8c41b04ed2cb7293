#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "key.h"
#include "run.h"

namespace kanakeys::fix {

// The most keys typed again into an input method's composition; the kana of the
// keys before them are committed. Mozc takes about a millisecond a key, and the
// desktop waits meanwhile.
inline constexpr std::size_t ComposeLimit = 256;

// Keys to type again into a Japanese input method in place of their kana.
struct Retyping {
    std::string Head;  // committed first: the start of the text, not typed again
    std::vector<Key> Keys;
    std::string Composition;  // what the input method shows for the keys
};

// The keys of a fix to type again in place of its kana, text: the span that ends
// the text, from lastSpan or after the last space after it, at most ComposeLimit keys.
std::optional<Retyping> RetypingOf(std::span<const RunKey> keys, std::size_t lastSpan,
                                   const std::u16string& text, int backslashKana);

// What a fix changes in the text before the cursor.
struct Plan {
    std::string Replaced;  // the text it takes out, which must stand as typed
    std::string Text;      // what takes its place
    std::optional<Retyping> Retype;
    std::size_t Keys = 0;  // how many keys of the run it replaces
};

// The fix of a run: the detector's spans of kana typing, to the run's end.
Plan PlanRun(std::span<const RunKey> run, int backslashKana);

// The fix of a selection, which is all of it, as keys typed with the Caps Lock
// state it reads as; the keymap gives the keys to type again. Nothing where the
// selection would stay as it is.
std::optional<Plan> PlanSelection(const std::string& selected, xkb_keymap* keymap,
                                  bool backslashIsRo);

}  // namespace kanakeys::fix
