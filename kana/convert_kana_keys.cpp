/*
 * Turns text typed on kana keys into kana and back again, by tables filled from the one
 * SelectKanaKeyTable gives for the options. KeyConverter goes through the input once and carries
 * the key before in Previous, also from one call to the next, so that a mark can replace the kana
 * just written. TypeKanaKeys builds the inverse table on each call and looks every unit up in it.
 */
#include "convert_kana_keys.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kana {

// The order matters: every unit first writes itself, then the keys get their kana, and the two
// marks come last so that their bare forms stand whatever the table held for them.
KeyConverter::KeyConverter(const ConversionOptions& options)
{
    const KanaKeyTable table = SelectKanaKeyTable(options);
    for (std::size_t unit = 0; unit < AsciiCount; ++unit)
        Kana[unit] = static_cast<char16_t>(unit);
    for (std::size_t k = 0; k < table.KeyString.size(); ++k)
        Kana[table.KeyString[k]] = table.KanaString[k];
    Kana[VoicingKey] = VoicedSoundMark;
    Kana[SemiVoicingKey] = SemiVoicedSoundMark;
    // These numbers pick the row of Marked. Row 0 stays all zeros, so a unit that is no mark never
    // folds.
    MarkOf[VoicingKey] = 1;
    MarkOf[SemiVoicingKey] = 2;
    for (std::size_t k = 0; k < table.VoicingKeys.size(); ++k)
        Marked[1][table.VoicingKeys[k]] = table.VoicedKana[k];
    for (std::size_t k = 0; k < table.SemiVoicingKeys.size(); ++k)
        Marked[2][table.SemiVoicingKeys[k]] = table.SemiVoicedKana[k];
}

// Each unit writes one and a fold takes one back, so the output never outgrows the input. When
// Previous is left from an earlier call, a leading mark may step back before out, so the last kana
// written has to stand right there.
char16_t* KeyConverter::Convert(std::u16string_view text, char16_t* out)
{
    const char16_t* in = text.data();
    const char16_t* const end = in + text.size();
    auto step = [&](char16_t unit) {
        // For the key of か and then the voicing key, the second step gives が with ReplacesLast
        // set: out moves back by one and が overwrites か, two units in and one out.
        const Step next = Next(unit);
        out -= next.ReplacesLast;
        *out++ = next.Unit;
    };
#if defined(__SSE2__)
    // Eight units that are all ASCII and no mark write their kana from the table
    // alone: none of them folds into the unit before it.
    constexpr std::size_t Block = 8;
    // With 128 ASCII units this is 0xFF80: a unit with any of those bits set is not ASCII.
    const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFFFF & ~(AsciiCount - 1)));
    const __m128i voicing = _mm_set1_epi16(static_cast<short>(VoicingKey));
    const __m128i semiVoicing = _mm_set1_epi16(static_cast<short>(SemiVoicingKey));
    for (; static_cast<std::size_t>(end - in) >= Block; in += Block) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i marks = _mm_or_si128(_mm_cmpeq_epi16(units, voicing), _mm_cmpeq_epi16(units, semiVoicing));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, notAscii), _mm_setzero_si128());
        // The mask has two bits a unit, so 0xFFFF means that all eight passed.
        if (_mm_movemask_epi8(ascii) != 0xFFFF) {
            for (std::size_t i = 0; i < Block; ++i)
                step(in[i]);
            continue;
        }
        if (_mm_movemask_epi8(marks) != 0) {
            // All ASCII, so Next without its checks for what is not, and the unit
            // before held in a register.
            std::size_t previous = Previous;
            for (std::size_t i = 0; i < Block; ++i) {
                const char16_t marked = Marked[MarkOf[in[i]]][previous];
                out -= marked != 0;
                *out++ = marked != 0 ? marked : Kana[in[i]];
                previous = in[i];
            }
            Previous = previous;
            continue;
        }
        for (std::size_t i = 0; i < Block; ++i)
            out[i] = Kana[in[i]];
        out += Block;
        // The next block or the tail may open with a mark, which folds into this unit.
        Previous = in[Block - 1];
    }
#endif
    // The last seven units or fewer, or the whole text without SSE2.
    for (; in != end; ++in)
        step(*in);
    return out;
}

std::u16string ConvertKanaKeys(std::u16string_view text, const ConversionOptions& options)
{
    KeyConverter converter(options);
    // The text's length is the upper bound; the string is cut to what was written afterwards.
    std::u16string result(text.size(), u'\0');
    result.resize(static_cast<std::size_t>(converter.Convert(text, result.data()) - result.data()));
    return result;
}

std::u16string TypeKanaKeys(std::u16string_view kana, const ConversionOptions& options)
{
    const KanaKeyTable table = SelectKanaKeyTable(options);
    // Every kana a key writes lies in U+3000 to U+30FF; each types as at most two keys.
    constexpr char16_t BlockStart = 0x3000;
    // Each slot holds a key and its mark, 0 for no mark; a slot whose key is 0 has no way to be
    // typed.
    std::array<std::array<char16_t, 2>, 0x100> keys{};
    auto add = [&](char16_t written, char16_t key, char16_t mark) {
        auto& slot = keys[written - BlockStart];
        if (slot[0] == 0)
            slot = {key, mark};
    };
    // Plain keys are added before the marked ones, and add keeps the first entry, so a kana with a
    // key of its own is never typed as a key and a mark.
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
        // A unit outside the block borrows slot 0 only so that the reference is valid; inBlock
        // decides. カ, U+30AB, becomes U+304B and reads slot 0x4B, while a unit with no key is
        // passed on as it was, katakana included.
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
    // One unit gives one unit, so positions in the widened text match those in the original.
    std::transform(text.begin(), text.end(), widened.begin(), WidenKeyUnit);
    return widened;
}

}  // namespace kana
