#include "convert_kana_keys.h"

#include <algorithm>

namespace kana {

KeyConverter::KeyConverter(const ConversionOptions& options)
{
    const KanaKeyTable table = SelectKanaKeyTable(options);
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

std::u16string ConvertKanaKeys(std::u16string_view text, const ConversionOptions& options)
{
    KeyConverter converter(options);
    std::u16string result(text.size(), u'\0');
    char16_t* out = result.data();
    for (const char16_t unit : text) {
        const KeyConverter::Step step = converter.Next(unit);
        out -= step.ReplacesLast;
        *out++ = step.Unit;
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
