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

std::u16string TypeKanaKeys(std::u16string_view kana, const ConversionOptions& options)
{
    const KanaKeyTable table = SelectKanaKeyTable(options);
    // Every kana a key writes lies in U+3000 to U+30FF; each types as at most two keys.
    constexpr char16_t BlockStart = 0x3000;
    std::array<std::array<char16_t, 2>, 0x100> keys{};
    auto add = [&](char16_t written, char16_t key, char16_t mark) {
        auto& slot = keys[written - BlockStart];
        if (slot[0] == 0)
            slot = {key, mark};
    };
    for (std::size_t k = 0; k < table.KeyString.size(); ++k)
        add(table.KanaString[k], table.KeyString[k], 0);
    for (std::size_t k = 0; k < table.VoicingKeys.size(); ++k)
        add(table.VoicedKana[k], table.VoicingKeys[k], VoicingKey);
    for (std::size_t k = 0; k < table.SemiVoicingKeys.size(); ++k)
        add(table.SemiVoicedKana[k], table.SemiVoicingKeys[k], SemiVoicingKey);

    std::u16string typed;
    typed.reserve(kana.size());
    for (const char16_t original : kana) {
        // ァ to ヶ sit 0x60 above their hiragana.
        const char16_t unit = original >= u'\u30A1' && original <= u'\u30F6' ? original - 0x60 : original;
        const bool inBlock = unit >= BlockStart && unit < BlockStart + keys.size();
        const auto& slot = keys[inBlock ? unit - BlockStart : 0];
        if (!inBlock || slot[0] == 0) {
            typed += original;
            continue;
        }
        typed += slot[0];
        if (slot[1] != 0)
            typed += slot[1];
    }
    return typed;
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
