#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kana_key_table.h"

namespace kana {

// Rebuilds the kana of a string typed by kana with the input method off, key by
// key, folding "@" and "[" into the kana before them. Units that are not keys come
// through unchanged.
std::u16string ConvertKanaKeys(std::u16string_view text, const ConversionOptions& options);

// ConvertKanaKeys one unit at a time, for callers that write the result their own
// way. The tables are looked up once, when it is made.
class KeyConverter {
public:
    explicit KeyConverter(const ConversionOptions& options);

    struct Step {
        char16_t Unit;      // what this unit of the input writes
        bool ReplacesLast;  // it takes the place of the last unit written
    };

    // The next unit of the input. A mark that folds replaces the kana of the key
    // before it, which is always a unit of its own.
    Step Next(char16_t unit)
    {
        // Without branches on the text, so that a mark costs no misprediction.
        const bool ascii = unit < AsciiCount;
        const std::size_t index = ascii ? unit : 0;
        const char16_t marked = Marked[MarkOf[index]][Previous];
        const char16_t kana = ascii ? Kana[index] : unit;
        Previous = index;
        return {marked != 0 ? marked : kana, marked != 0};
    }

    // Sets the unit of the input before the next one: 0 for none, at the start.
    void After(char16_t previous) { Previous = previous < AsciiCount ? previous : 0; }

    // Next for each unit of the text, written from out on, which has room for as
    // many units; returns the end of what it wrote. ASCII goes eight units at a
    // time: where no mark among them folds, their kana are written with one store.
    char16_t* Convert(std::u16string_view text, char16_t* out);

private:
    static constexpr std::size_t AsciiCount = 128;

    // What each ASCII unit writes: its kana, or the bare mark for "@" and "[". For
    // each mark, what the key before it becomes when it takes that mark (0 when it
    // takes none); row 0 of Marked is for the units that are no mark.
    std::array<char16_t, AsciiCount> Kana{};
    std::array<std::uint8_t, AsciiCount> MarkOf{};
    std::array<std::array<char16_t, AsciiCount>, 3> Marked{};
    std::size_t Previous = 0;
    // Which of the tables for eight units at a time, made once for all converters
    // with the same options, Convert reads.
    std::size_t BlockTableSet = 0;
};

// The keys that type kana by kana with the input method off: the inverse of
// ConvertKanaKeys, read from the same tables. Katakana types as its hiragana, a
// voiced kana as its key and a mark; a kana on two keys takes the first. Units with
// no key come through unchanged.
std::u16string TypeKanaKeys(std::u16string_view kana, const ConversionOptions& options);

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
