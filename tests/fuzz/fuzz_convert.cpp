// Fuzzes the conversion with random UTF-16 units and random options, checking the
// properties that follow from the algorithm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert_kana_keys.h"
#include "fuzz_input.h"
#include "kana_key_table.h"

namespace {

bool IsIn(char16_t unit, std::u16string_view units)
{
    return kana::KeyPosition(unit, units) != 0;
}

}  // namespace

// The first byte holds the options; the rest are units, as fuzz::UnitsFromBytes reads them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const kana::ConversionOptions options{(data[0] & 1) != 0, (data[0] >> 1) & 3};
    const std::u16string text = fuzz::UnitsFromBytes(data + 1, size - 1, true);

    const kana::KanaKeyTable table = kana::SelectKanaKeyTable(options);
    const std::u16string_view kanaString(table.KanaString.data(), table.KanaString.size());
    const std::u16string result = kana::ConvertKanaKeys(text, options);

    // Printable ASCII: one unit a key, less one for each mark that folded.
    bool printable = true;
    std::size_t folded = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        printable = printable && text[i] >= 0x20 && text[i] <= 0x7E;
        if (i > 0 && ((text[i] == kana::VoicingKey && IsIn(text[i - 1], table.VoicingKeys))
                      || (text[i] == kana::SemiVoicingKey && IsIn(text[i - 1], table.SemiVoicingKeys))))
            ++folded;
    }
    if (printable)
        fuzz::Require(result.size() == text.size() - folded);

    // Units outside the tables come through unchanged and in order. Only those
    // that no key can write can be told apart in the result.
    auto writtenByKeys = [&](char16_t unit) {
        return IsIn(unit, kanaString) || IsIn(unit, table.VoicedKana) || IsIn(unit, table.SemiVoicedKana)
               || unit == kana::VoicedSoundMark || unit == kana::SemiVoicedSoundMark;
    };
    std::u16string outside;
    for (const char16_t unit : text)
        if (!IsIn(unit, table.KeyString) && unit != kana::VoicingKey && unit != kana::SemiVoicingKey
            && !writtenByKeys(unit))
            outside += unit;
    std::u16string passedThrough;
    for (const char16_t unit : result)
        if (!writtenByKeys(unit))
            passedThrough += unit;
    fuzz::Require(passedThrough == outside);

    // Split anywhere but just before a mark, the parts convert as the whole.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        if (cut < text.size() && (text[cut] == kana::VoicingKey || text[cut] == kana::SemiVoicingKey))
            continue;
        const std::u16string_view whole(text);
        fuzz::Require(kana::ConvertKanaKeys(whole.substr(0, cut), options)
                    + kana::ConvertKanaKeys(whole.substr(cut), options)
                == result);
    }
    return 0;
}
