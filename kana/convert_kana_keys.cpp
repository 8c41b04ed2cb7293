#include "convert_kana_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kana {

namespace {

constexpr std::size_t AsciiCount = 128;

// What each ASCII unit writes: its kana, or the bare mark for "@" and "["; and for
// each mark, what the previous key becomes when it takes that mark (0 when it takes
// none). Row 0 of Marked is for the units that are no mark.
struct KeyLookup {
    std::array<char16_t, AsciiCount> Kana{};
    std::array<std::uint8_t, AsciiCount> MarkOf{};
    std::array<std::array<char16_t, AsciiCount>, 3> Marked{};

    explicit KeyLookup(const KanaKeyTable& table)
    {
        for (std::size_t unit = 0; unit < AsciiCount; ++unit)
            Kana[unit] = static_cast<char16_t>(unit);
        for (std::size_t k = 0; k < table.KeyString.size(); ++k)
            Kana[table.KeyString[k]] = table.KanaString[k];
        Kana[VoicingKey] = VoicedSoundMark;
        Kana[SemiVoicingKey] = SemiVoicedSoundMark;
        MarkOf[VoicingKey] = 1;
        MarkOf[SemiVoicingKey] = 2;
        for (std::size_t k = 0; k < table.VoicingKeys.size(); ++k)
            Marked[1][table.VoicingKeys[k]] = table.VoicedKana[k];
        for (std::size_t k = 0; k < table.SemiVoicingKeys.size(); ++k)
            Marked[2][table.SemiVoicingKeys[k]] = table.SemiVoicedKana[k];
    }
};

}  // namespace

std::u16string ConvertKanaKeys(std::u16string_view text, const ConversionOptions& options)
{
    const KeyLookup lookup(SelectKanaKeyTable(options));

    // Without branches on the text, so that marks cost no mispredictions: a mark
    // that combines steps back over the previous key's kana and writes over it.
    std::u16string result(text.size(), u'\0');
    char16_t* out = result.data();
    std::size_t previous = 0;
    for (const char16_t unit : text) {
        const bool ascii = unit < AsciiCount;
        const std::size_t index = ascii ? unit : 0;
        const char16_t marked = lookup.Marked[lookup.MarkOf[index]][previous];
        const char16_t kana = ascii ? lookup.Kana[index] : unit;
        out -= marked != 0;
        *out++ = marked != 0 ? marked : kana;
        previous = index;
    }
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
}

std::size_t KeyPosition(char16_t unit, std::u16string_view keys)
{
    const std::size_t index = keys.find(unit);
    return index == std::u16string_view::npos ? 0 : index + 1;
}

std::u16string WidenKeyText(std::u16string_view text)
{
    std::u16string widened(text.size(), u'\0');
    std::transform(text.begin(), text.end(), widened.begin(), WidenKeyUnit);
    return widened;
}

}  // namespace kana
