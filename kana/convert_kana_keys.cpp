#include "convert_kana_keys.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The tables pick by Caps Lock and by whether the backslash key is ー.
    BlockTableSet = (options.CapsLock ? 2 : 0) + (options.BackslashKana == 0 ? 0 : 1);
}

#if defined(__SSE2__)
namespace {

constexpr std::size_t AsciiUnits = 128;
constexpr std::ptrdiff_t Block = 8;
constexpr std::array<char16_t, 2> MarkKeys{VoicingKey, SemiVoicingKey};

// What Convert reads for eight ASCII units at a time. Making them takes longer than
// converting a short text, so they are made once for each of the four sets of
// options, from what Next gives, so that the two cannot disagree.
struct BlockTables {
    // Each ASCII unit's kana in the top half and its class in the bottom: bit m
    // when it takes mark key m, bit m + 2 when it is mark key m. A mark folds where
    // the class before it, moved up two bits, shares a bit with its own. The same
    // entries are kept moved up 32 bits, so that two units make one 64-bit word
    // with one OR.
    std::array<std::uint32_t, AsciiUnits> Classed{};
    std::array<std::uint64_t, AsciiUnits> ClassedHigh{};
    // What a unit writes, with 1 << 16 when the output moves on after it (0 when
    // it replaces the unit before): a unit's own entry, or mark key m's by the unit
    // before it at (m + 1) * 128 on.
    std::array<std::uint32_t, (1 + MarkKeys.size()) * AsciiUnits> Entries{};
};

BlockTables MakeBlockTables(const ConversionOptions& options)
{
    KeyConverter converter(options);
    auto next = [&](std::size_t before, std::size_t unit) {
        converter.After(static_cast<char16_t>(before));
        return converter.Next(static_cast<char16_t>(unit));
    };
    auto entry = [](KeyConverter::Step step) {
        return std::uint32_t{step.Unit} | (step.ReplacesLast ? 0u : 1u << 16);
    };
    BlockTables tables;
    for (std::size_t unit = 0; unit < AsciiUnits; ++unit) {
        std::uint32_t classBits = 0;
        for (std::size_t m = 0; m < MarkKeys.size(); ++m) {
            if (next(unit, MarkKeys[m]).ReplacesLast)
                classBits |= 1u << m;
            if (unit == MarkKeys[m])
                classBits |= 1u << (m + 2);
        }
        const KeyConverter::Step own = next(0, unit);
        tables.Classed[unit] = classBits | std::uint32_t{own.Unit} << 16;
        tables.ClassedHigh[unit] = std::uint64_t{tables.Classed[unit]} << 32;
        tables.Entries[unit] = entry(own);
    }
    for (std::size_t m = 0; m < MarkKeys.size(); ++m)
        for (std::size_t before = 0; before < AsciiUnits; ++before)
            tables.Entries[(m + 1) * AsciiUnits + before] = entry(next(before, MarkKeys[m]));
    return tables;
}

const BlockTables& SharedBlockTables(std::size_t set)
{
    static const std::array<BlockTables, 4> tables = [] {
        std::array<BlockTables, 4> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = MakeBlockTables({i >= 2, static_cast<int>(i % 2)});
        return made;
    }();
    return tables[set];
}

bool IsAscii8(const char16_t* in)
{
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, notAscii), _mm_setzero_si128())) == 0xFFFF;
}

// Writes the kana of eight ASCII units after previous and returns true, unless a
// mark among them folds into the unit before it; then it writes nothing.
bool WriteUnfolded(const BlockTables& tables, const char16_t* in, std::size_t previous, char16_t* out)
{
    // The eight entries, two to a 64-bit word, taken apart into the kana and the
    // classes, each unit in a 16-bit lane.
    auto pair = [&](std::size_t i) {
        return static_cast<long long>(tables.Classed[in[i]] | tables.ClassedHigh[in[i + 1]]);
    };
    const __m128i low = _mm_set_epi64x(pair(2), pair(0));
    const __m128i high = _mm_set_epi64x(pair(6), pair(4));
    const __m128i kana = _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16));
    const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
    const __m128i classes = _mm_packs_epi32(_mm_and_si128(low, lowHalf), _mm_and_si128(high, lowHalf));
    const __m128i before =
        _mm_insert_epi16(_mm_slli_si128(classes, 2), static_cast<int>(tables.Classed[previous] & 0xFFFF), 0);
    const __m128i folds = _mm_and_si128(_mm_slli_epi16(before, 2), classes);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(folds, _mm_setzero_si128())) != 0xFFFF)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), kana);
    return true;
}

// Writes eight ASCII units after previous as Next would one by one, with no branch
// on what they are; returns the end of what it wrote.
char16_t* WriteFromEntries(const BlockTables& tables, const char16_t* in, std::size_t previous, char16_t* out)
{
    // Each unit's entry: its own, or for a mark the one of the unit before it in
    // the mark's rows. They are found together, so that no unit waits on the one
    // before it for its own.
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i voicing = _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(MarkKeys[0])));
    const __m128i semiVoicing = _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(MarkKeys[1])));
    const __m128i mark = _mm_or_si128(voicing, semiVoicing);
    const __m128i before = _mm_insert_epi16(_mm_slli_si128(units, 2), static_cast<int>(previous), 0);
    const __m128i rows = _mm_or_si128(_mm_and_si128(voicing, _mm_set1_epi16(static_cast<short>(1 * AsciiUnits))),
                                      _mm_and_si128(semiVoicing, _mm_set1_epi16(static_cast<short>(2 * AsciiUnits))));
    const __m128i index = _mm_or_si128(_mm_andnot_si128(mark, units), _mm_or_si128(_mm_and_si128(mark, before), rows));
    alignas(16) std::array<std::uint16_t, Block> at;
    _mm_store_si128(reinterpret_cast<__m128i*>(at.data()), index);
    // The output moves on after a unit, not before, so that the one add on the
    // path from unit to unit is the move itself.
    for (const std::uint16_t i : at) {
        const std::uint32_t written = tables.Entries[i];
        out += written >> 16;
        out[-1] = static_cast<char16_t>(written);
    }
    return out;
}

}  // namespace
#endif

char16_t* KeyConverter::Convert(std::u16string_view text, char16_t* out)
{
    const char16_t* in = text.data();
    const char16_t* const end = in + text.size();
    auto step = [&](char16_t unit) {
        const Step next = Next(unit);
        out -= next.ReplacesLast;
        *out++ = next.Unit;
    };
#if defined(__SSE2__)
    const BlockTables& tables = SharedBlockTables(BlockTableSet);
    // The unit before is held here, not in the member, which every store of a
    // whole register might overwrite as far as the compiler knows.
    std::size_t previous = Previous;
    while (end - in >= Block) {
        if (!IsAscii8(in)) {
            Previous = previous;
            for (std::ptrdiff_t i = 0; i < Block; ++i)
                step(in[i]);
            previous = Previous;
            in += Block;
            continue;
        }
        if (WriteUnfolded(tables, in, previous, out)) {
            out += Block;
            previous = in[Block - 1];
            in += Block;
            continue;
        }
        // Marks that fold come close together in typed Japanese, where the test
        // above would go either way at random. From a block where one folds, the
        // blocks go through the entries with no test, four at a time, until four
        // in a row have none that folds.
        constexpr std::ptrdiff_t RunBlocks = 4;
        for (bool folded = true; folded;) {
            const char16_t* const runOut = out;
            std::ptrdiff_t blocks = 0;
            for (; blocks < RunBlocks && end - in >= Block && IsAscii8(in); ++blocks, in += Block) {
                out = WriteFromEntries(tables, in, previous, out);
                previous = in[Block - 1];
            }
            folded = blocks == RunBlocks && out - runOut != RunBlocks * Block;
        }
    }
    Previous = previous;
#endif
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
