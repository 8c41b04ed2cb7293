#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kana_key_table.h"

namespace kana {

// Rebuilds the kana of a string typed by kana with the input method off, key by
// key, folding "@" and "[" into the kana before them. Units that are not keys come
// through unchanged.
std::u16string ConvertKanaKeys(std::u16string_view text, const ConversionOptions& options);

// The 1-based position of the first unit of keys equal to unit, or 0 if none is.
std::size_t KeyPosition(char16_t unit, std::u16string_view keys);

// The boxes and files hold Unicode, but a Japanese system folds two keys into
// look-alikes: its ¥ key is the backslash and its overline is the tilde.
constexpr char16_t WidenKeyUnit(char16_t unit)
{
    switch (unit) {
    case u'\u00A5':
        return u'\\';
    case u'\u203E':
        return u'~';
    default:
        return unit;
    }
}

// Text as the keyboard produced it, ready for ConvertKanaKeys.
std::u16string WidenKeyText(std::u16string_view text);

}  // namespace kana
