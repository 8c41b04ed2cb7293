#pragma once

#include <cstdint>
#include <span>
#include <string>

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

}  // namespace kana
