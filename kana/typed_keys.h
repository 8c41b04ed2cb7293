#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kana {

// Which key gave a backslash. A Japanese keyboard has two: the ¥ key by the
// Backspace stands for ー and the ろ key by the right Shift for ろ.
enum class BackslashKey : std::uint8_t { Unknown, Yen, Ro };

// One key as it was typed, with the state it was typed in.
struct TypedKey {
    char16_t Unit = 0;
    bool CapsLock = false;
    BackslashKey Backslash = BackslashKey::Unknown;
};

// The kana of keys typed one by one, each by the Caps Lock state it was typed in.
// A backslash from a known key gets that key's kana; any other takes backslashKana
// (0: ー, anything else: ろ).
std::u16string ConvertTypedKeys(std::span<const TypedKey> keys, int backslashKana);

// The characters the keys put into the text.
std::u16string TypedText(std::span<const TypedKey> keys);

// What the fix key makes of a run of typed keys: the keys from From on, with each
// span that reads as kana typing converted and the rest as typed, so that English
// typed before the kana stays. A run with no such span is converted whole, since
// the user asked for a fix.
struct RunFix {
    std::size_t From = 0;
    std::u16string Text;
    // Where the span that ends the run begins, the keys from there on being converted
    // whole; the run's size where the run ends with keys left as typed.
    std::size_t LastSpan = 0;
};
RunFix FixTypedRun(std::span<const TypedKey> keys, int backslashKana);

// The kana a Japanese keyboard in kana mode gives for the keys, as an input method
// typing by kana shows them. It differs from ConvertTypedKeys only in the shifted
// ほ, へ and ー keys ("=", "~", "|"), which give those same kana there.
std::u16string KeyboardKana(std::span<const TypedKey> keys, int backslashKana);

// Whether text reads as typed with Caps Lock on: every span the detector finds in
// it says so.
bool ReadsAsTypedWithCapsLock(std::u16string_view text);

}  // namespace kana
