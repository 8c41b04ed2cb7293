#include "detect_key_spans.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert_kana_keys.h"

// kana/key_span_model.bin, assembled in by key_span_model.S.
extern "C" const unsigned char kanakeys_key_span_model[];
extern "C" const unsigned char kanakeys_key_span_model_end[];

namespace kana {

namespace {

// The model: for every two symbols of context and the symbol after them, its cost
// as typed text, as kana keys with Caps Lock off and as kana keys with Caps Lock on,
// -log2 p in eighths of a bit. Symbol 0 is the edge of a line, and also anything
// that is not printable ASCII.
constexpr std::size_t Alphabet = 96;
constexpr std::size_t Models = 3;
constexpr std::size_t HeaderSize = 16;
constexpr std::size_t TableSize = Alphabet * Alphabet * Alphabet * Models;
constexpr std::uint32_t ModelVersion = 2;
constexpr std::uint32_t ModelScale = 8;

enum State : std::uint8_t { AsTyped, KeysCapsOff, KeysCapsOn };

// A word edge's Before when each state comes from itself.
constexpr std::uint8_t KeepEachState = AsTyped | KeysCapsOff << 2 | KeysCapsOn << 4;

const std::uint8_t* ModelTable()
{
    static const std::uint8_t* const table = []() -> const std::uint8_t* {
        const std::size_t size = static_cast<std::size_t>(kanakeys_key_span_model_end - kanakeys_key_span_model);
        if (size != HeaderSize + TableSize || std::memcmp(kanakeys_key_span_model, "KKSM", 4) != 0)
            return nullptr;
        std::uint32_t header[3];
        std::memcpy(header, kanakeys_key_span_model + 4, sizeof header);
        if (header[0] != ModelVersion || header[1] != Alphabet || header[2] != ModelScale)
            return nullptr;
        return kanakeys_key_span_model + HeaderSize;
    }();
    return table;
}

constexpr std::uint8_t SymbolOf(std::uint32_t unit)
{
    return unit >= 0x20 && unit <= 0x7E ? static_cast<std::uint8_t>(unit - 0x1F) : 0;
}

constexpr std::array<std::uint8_t, 256> Symbols = [] {
    std::array<std::uint8_t, 256> symbols{};
    for (std::uint32_t unit = 0; unit < symbols.size(); ++unit)
        symbols[unit] = SymbolOf(unit);
    return symbols;
}();

std::size_t RowOffset(std::uint8_t first, std::uint8_t second)
{
    return (first * Alphabet + second) * Alphabet * Models;
}

const std::uint8_t* Row(const std::uint8_t* table, std::uint8_t first, std::uint8_t second)
{
    return table + RowOffset(first, second);
}

template <typename Unit>
std::uint8_t SymbolAt(const Unit* text, std::size_t i)
{
    const auto unit = static_cast<std::make_unsigned_t<Unit>>(text[i]);
    return unit < Symbols.size() ? Symbols[unit] : 0;
}

// The context the detector reads unit i in: the symbols of the two units before
// it, back to the last one that is not printable ASCII.
struct Context {
    std::uint8_t Before = 0;
    std::uint8_t Last = 0;
};

template <typename Unit>
Context ContextAt(const Unit* text, std::size_t i)
{
    const std::uint8_t last = i >= 1 ? SymbolAt(text, i - 1) : 0;
    return {i >= 2 && last != 0 ? SymbolAt(text, i - 2) : std::uint8_t{0}, last};
}

bool IsSpace(std::uint32_t unit)
{
    return unit == u' ';
}

// The edge and the space are the two lowest symbols, the ends of words.
constexpr std::uint8_t SpaceSymbol = SymbolOf(u' ');
static_assert(SpaceSymbol == 1);

// Where each unit's costs stand in the table, as a byte offset, with EdgeBit on the
// units where a word begins or that are not printable ASCII: the only places a
// state can change. BlockEndBit (with EdgeBit) marks the end of a block.
constexpr std::uint32_t EdgeBit = 1u << 31;
constexpr std::uint32_t BlockEndBit = 1u << 30;
constexpr std::uint32_t PlaceMask = BlockEndBit - 1;
static_assert(TableSize <= PlaceMask);
constexpr std::size_t BlockSize = 1024;  // units placed at a time

template <typename Unit>
std::uint32_t PlaceOf(const Unit* text, std::size_t i)
{
    const std::uint8_t symbol = SymbolAt(text, i);
    const Context context = ContextAt(text, i);
    const auto place = static_cast<std::uint32_t>(RowOffset(context.Before, context.Last) + symbol * Models);
    return place | (symbol == 0 || context.Last <= SpaceSymbol ? EdgeBit : 0);
}

// The cost of unit i in model where it stands.
template <typename Unit>
int CostInPlace(const std::uint8_t* table, const Unit* text, std::size_t i, std::size_t model)
{
    return table[(PlaceOf(text, i) & PlaceMask) + model];
}

#if defined(__SSE2__)
// The symbols of eight units in sixteen-bit lanes, as SymbolOf gives them.
__m128i SymbolsOf(__m128i units)
{
    // Printable ASCII is 0x20 up to 0x7E: below 95 once 0x20 is taken off, as an
    // unsigned compare, which SSE2 does signed with the top bits flipped.
    const __m128i offset = _mm_sub_epi16(units, _mm_set1_epi16(0x20));
    const __m128i flipped = _mm_xor_si128(offset, _mm_set1_epi16(static_cast<short>(0x8000)));
    const __m128i printable = _mm_cmplt_epi16(flipped, _mm_set1_epi16(static_cast<short>(0x8000 + 95)));
    return _mm_and_si128(_mm_add_epi16(offset, _mm_set1_epi16(1)), printable);
}

// The same for sixteen bytes in eight-bit lanes.
__m128i SymbolsOfBytes(__m128i bytes)
{
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(0x20));
    const __m128i flipped = _mm_xor_si128(offset, _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i printable = _mm_cmplt_epi8(flipped, _mm_set1_epi8(static_cast<char>(0x80 + 95)));
    return _mm_and_si128(_mm_add_epi8(offset, _mm_set1_epi8(1)), printable);
}

// The places of eight units from the symbols of each, of the unit before each and
// of the one before that, in sixteen-bit lanes.
void PlaceEight(__m128i symbol, __m128i last, __m128i before, std::uint32_t* places)
{
    const __m128i zero = _mm_setzero_si128();
    // As PlaceOf: the context goes back to the last unit that is not printable.
    before = _mm_andnot_si128(_mm_cmpeq_epi16(last, zero), before);
    const __m128i edge =
        _mm_or_si128(_mm_cmpeq_epi16(symbol, zero), _mm_cmplt_epi16(last, _mm_set1_epi16(SpaceSymbol + 1)));
    const __m128i inRow = _mm_add_epi16(symbol, _mm_add_epi16(symbol, symbol));
    // last * 288 + before * 27648 a lane, with the place in the row and the edge.
    const __m128i rowStep = _mm_set1_epi32(static_cast<int>(Alphabet * Models | Alphabet * Alphabet * Models << 16));
    const __m128i edgeBit = _mm_set1_epi32(static_cast<int>(EdgeBit));
    const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(last, before), rowStep),
                                      _mm_unpacklo_epi16(inRow, zero));
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(last, before), rowStep),
                                       _mm_unpackhi_epi16(inRow, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(places),
                     _mm_or_si128(low, _mm_and_si128(_mm_unpacklo_epi16(edge, edge), edgeBit)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(places + 4),
                     _mm_or_si128(high, _mm_and_si128(_mm_unpackhi_epi16(edge, edge), edgeBit)));
}

// Places as many units from i on as a register holds, two units standing before them.
void PlaceChunk(const char* text, std::size_t i, std::uint32_t* places)
{
    const auto load = [&](std::size_t at) {
        return SymbolsOfBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i symbol = load(i);
    const __m128i last = load(i - 1);
    const __m128i before = load(i - 2);
    PlaceEight(_mm_unpacklo_epi8(symbol, zero), _mm_unpacklo_epi8(last, zero), _mm_unpacklo_epi8(before, zero),
               places);
    PlaceEight(_mm_unpackhi_epi8(symbol, zero), _mm_unpackhi_epi8(last, zero), _mm_unpackhi_epi8(before, zero),
               places + 8);
}

void PlaceChunk(const char16_t* text, std::size_t i, std::uint32_t* places)
{
    const auto load = [&](std::size_t at) {
        return SymbolsOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
    };
    PlaceEight(load(i), load(i - 1), load(i - 2), places);
}
#endif

// PlaceOf for units begin up to end of text, into places from begin's on, then
// BlockEndBit: a register's worth at a time where two units stand before them.
template <typename Unit>
void PlaceUnits(const Unit* text, std::size_t begin, std::size_t end, std::uint32_t* places)
{
    std::size_t i = begin;
    for (; i < end && i < 2; ++i)
        places[i - begin] = PlaceOf(text, i);
#if defined(__SSE2__)
    constexpr std::size_t chunk = sizeof(__m128i) / sizeof(Unit);
    for (; end - i >= chunk; i += chunk)
        PlaceChunk(text, i, places + (i - begin));
    // The last few along with those before them, placed again.
    if (i < end && end - begin >= chunk && end >= chunk + 2) {
        PlaceChunk(text, end - chunk, places + (end - chunk - begin));
        i = end;
    }
#endif
    for (; i < end; ++i)
        places[i - begin] = PlaceOf(text, i);
    places[end - begin] = BlockEndBit | EdgeBit;
}

// Four 32-bit lanes, one for each state and a spare, which the compiler keeps in
// one SSE2 register.
using Lanes = std::int32_t __attribute__((vector_size(16)));

// How far behind the best state a state's cost is kept at most where a block starts.
// A state that far behind loses to the best in every choice, since the costs of a
// unit, of an end and of a switch are a few hundred at most; and the lanes never
// reach 2^31, since what a block adds to them is less than 2^20.
constexpr std::int32_t FarBehind = 1 << 30;

// The states where a line starts, or after a unit that is not printable ASCII: as
// typed, and no keys begun.
constexpr Lanes LineStart = {0, FarBehind, FarBehind, 0};

// The three costs of an entry of the table, and the byte after it in the spare lane.
Lanes CostsAt(const std::uint8_t* at)
{
#if defined(__SSE2__)
    std::int32_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    const __m128i zero = _mm_setzero_si128();
    return std::bit_cast<Lanes>(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
#else
    return Lanes{at[0], at[1], at[2], at[3]};
#endif
}

// Each lane of a where mask is set, and of b where it is not.
Lanes Select(Lanes mask, Lanes a, Lanes b)
{
    return (mask & a) | (~mask & b);
}

Lanes Min(Lanes a, Lanes b)
{
    return Select(a < b, a, b);
}

// The least of the three states' lanes, in each of them.
Lanes BestOf(Lanes lanes)
{
    const Lanes turned = Min(lanes, __builtin_shufflevector(lanes, lanes, 1, 2, 0, 3));
    return Min(turned, __builtin_shufflevector(lanes, lanes, 2, 0, 1, 3));
}

// The costs less the best of them, and no farther behind than FarBehind.
Lanes FromBest(Lanes state)
{
    return Min(state - BestOf(state), Lanes{} + FarBehind);
}

// A bit for each state whose lane of the mask is set.
int StateSigns(Lanes mask)
{
#if defined(__SSE2__)
    return _mm_movemask_ps(std::bit_cast<__m128>(mask)) & 7;
#else
    return (mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4);
#endif
}

// An edge's Before, by which states come from the other of the two they may be
// entered from (the low three bits) and which are entered rather than go on.
constexpr std::array<std::uint8_t, 64> BeforeOf = [] {
    constexpr std::array<int, 3> usual = {KeysCapsOff, AsTyped, AsTyped};
    constexpr std::array<int, 3> other = {KeysCapsOn, KeysCapsOn, KeysCapsOff};
    std::array<std::uint8_t, 64> before{};
    for (int signs = 0; signs < 64; ++signs)
        for (int s = 0; s < static_cast<int>(usual.size()); ++s) {
            const bool fromOther = (signs >> s & 1) != 0;
            const bool entered = (signs >> (usual.size() + s) & 1) != 0;
            const int from = entered ? (fromOther ? other[s] : usual[s]) : s;
            before[signs] = static_cast<std::uint8_t>(before[signs] | from << (2 * s));
        }
    return before;
}();

}  // namespace

inline std::int64_t KeySpanDetector::ReadBefore(const WordEdge& edge, std::size_t model) const
{
    return BlockReads[edge.Index / BlockSize][model] + edge.Read[model];
}

template <typename Unit>
void KeySpanDetector::Find(const Unit* text, std::size_t size)
{
    Spans.clear();
    Edges.clear();
    BlockReads.clear();
    const std::uint8_t* const table = ModelTable();
    if (table == nullptr || size == 0)
        return;

    // Viterbi over three states; each unit's context is the two units before it,
    // and a state entered afresh reads its first unit as at the start of a line.
    // The states' costs are kept in lanes, taken back at each block's start to how
    // far each is behind the best, and no farther than FarBehind: that far behind, a
    // state loses every choice it is in, so the choices are those of the costs in
    // full. Only how far the states are behind one another counts in a choice, so
    // within a block the lanes are left to grow.
    Lanes behind = LineStart;
    // Every unit's cost in each model where it stands, summed from the block's start,
    // and the same for the blocks before it.
    Lanes read = {};
    BlockReads.push_back({});
    // The block's sums added to those before it, for the next block.
    const auto nextBlock = [&] {
        std::array<std::int64_t, StateCount> before = BlockReads.back();
        for (std::size_t model = 0; model < StateCount; ++model)
            before[model] += read[model];
        BlockReads.push_back(before);
        read = Lanes{};
    };
    const std::uint8_t* const fresh = Row(table, 0, 0);
    // Where the block's units stand in the table, found ahead of the search.
    std::array<std::uint32_t, BlockSize + 1> places;
    std::size_t block = 0;
    PlaceUnits(text, 0, std::min(size, BlockSize), places.data());
    for (std::size_t k = 0;;) {
        // The input method is switched as a word begins, so elsewhere each state
        // goes on: a unit inside a word costs one lookup. A space that ends a word
        // goes on with it, and is left out of a span afterwards. A block's sums fit
        // in 32 bits.
        std::uint32_t place = places[k];
        Lanes word = {};
        for (; (place & EdgeBit) == 0; place = places[++k])
            word += CostsAt(table + place);
        behind += word;
        read += word;
        const std::size_t i = block + k;
        if ((place & BlockEndBit) != 0) {
            if (i == size)
                break;
            behind = FromBest(behind);
            nextBlock();
            PlaceUnits(text, i, std::min(size, i + BlockSize), places.data());
            block = i;
            k = 0;
            continue;
        }

        // Where a word begins, or a unit that is not printable ASCII: the only
        // places a state can change. Its context goes back to the last unit that is
        // not printable ASCII.
        const std::uint8_t symbol = SymbolAt(text, i);
        const auto [first, second] = ContextAt(text, i);
        // Written in place: a copy of one built on the stack stalls on its reload.
        WordEdge& edge = Edges.emplace_back();
        edge.Index = i;
        std::memcpy(edge.Read.data(), &read, sizeof edge.Read);
        // What each state pays to end here; at the start of a line nothing has begun.
        // After a space that ended a word, a state ends before the space, which
        // then belongs to neither.
        const bool afterWord = (second == SpaceSymbol) & (first > SpaceSymbol);
        const std::uint8_t earlier = i >= 3 ? SymbolAt(text, i - 3) : 0;
        const std::uint8_t* const endRow = afterWord ? Row(table, earlier, first) : Row(table, first, second);
        const Lanes keep = Lanes{} + (second == 0 ? 0 : -1);
        const Lanes unspace = Lanes{} + (afterWord ? -1 : 0);
        const Lanes ended = behind + (CostsAt(endRow) & keep) - (CostsAt(endRow + SpaceSymbol * Models) & unspace);

        if (symbol == 0) {
            // Not printable ASCII: every span ends before it, at no extra cost, and
            // it is read by none.
            const int best = std::countr_zero(static_cast<unsigned>(StateSigns(ended == BestOf(ended))));
            edge.Before = static_cast<std::uint8_t>(best * 0x15);
            behind = LineStart;
            ++k;
            continue;
        }

        // Each state either goes on, or is entered from the better of the other
        // two; ties keep the state, then favour the lower one.
        const Lanes costs = CostsAt(table + (place & PlaceMask));
        const Lanes stay = behind + costs;
        const Lanes usual = __builtin_shufflevector(ended, ended, KeysCapsOff, AsTyped, AsTyped, 3);
        const Lanes other = __builtin_shufflevector(ended, ended, KeysCapsOn, KeysCapsOn, KeysCapsOff, 3);
        const Lanes fromOther = other < usual;
        const Lanes enter = Select(fromOther, other, usual) + Tuning.SwitchCost + CostsAt(fresh + symbol * Models);
        const Lanes entered = enter < stay;
        edge.Before = BeforeOf[StateSigns(fromOther) | StateSigns(entered) << StateCount];
        behind = Select(entered, enter, stay);
        read += costs;
        ++k;
    }

    const Context tail = ContextAt(text, size);
    const Lanes ended = behind + CostsAt(Row(table, tail.Before, tail.Last));
    int state = std::countr_zero(static_cast<unsigned>(StateSigns(ended == BestOf(ended))));
    // The text's end, as an edge past the last unit, in a block of its own where the
    // last block is full.
    if (size % BlockSize == 0)
        nextBlock();
    WordEdge& textEnd = Edges.emplace_back();
    textEnd.Index = size;
    textEnd.Before = KeepEachState;
    std::memcpy(textEnd.Read.data(), &read, sizeof textEnd.Read);

    // A run of edges in one state that is not as typed, up to the edge after it, is
    // a span once the spaces at its ends are off, if it reads well enough as keys.
    const auto takeSpan = [&](std::size_t start, std::size_t last, int spanState) {
        // A space at either end of a span was typed between words.
        std::size_t begin = Edges[start].Index;
        std::size_t end = Edges[last].Index;
        while (begin < end && IsSpace(text[begin]))
            ++begin;
        while (end > begin && IsSpace(text[end - 1]))
            --end;
        if (begin == end)
            return;
        const bool capsLock = spanState == KeysCapsOn;
        if (SpanGain(table, text, Edges[start], Edges[last], begin, end, capsLock) >= Tuning.SpanMargin)
            Spans.push_back({begin, end, capsLock});
    };
    // Back from the end, where state is that of the units from edge e to the next;
    // the spans come last first.
    std::size_t runEnd = Edges.size() - 1;
    int runState = state;
    for (std::size_t e = Edges.size() - 1; e-- > 0;) {
        if (state != runState) {
            if (runState != AsTyped)
                takeSpan(e + 1, runEnd, runState);
            runEnd = e + 1;
            runState = state;
        }
        state = (Edges[e].Before >> (2 * state)) & 3;
    }
    if (runState != AsTyped)
        takeSpan(0, runEnd, runState);
    std::reverse(Spans.begin(), Spans.end());
}

// The cost of the span from b to e read as keys on its own line, against the cost
// of the same units read as typed text where they stand. The sums at the edges
// around it hold what the detector read, from which the spaces trimmed off its ends
// and the fresh start of the keys are corrected.
template <typename Unit>
std::int64_t KeySpanDetector::SpanGain(const std::uint8_t* table, const Unit* text, const WordEdge& before,
                                       const WordEdge& after, std::size_t b, std::size_t e, bool capsLock) const
{
    const std::size_t model = capsLock ? KeysCapsOn : KeysCapsOff;
    std::int64_t asTyped = ReadBefore(after, AsTyped) - ReadBefore(before, AsTyped);
    std::int64_t asKeys = ReadBefore(after, model) - ReadBefore(before, model);
    for (std::size_t i = before.Index; i < b; ++i) {
        asTyped -= CostInPlace(table, text, i, AsTyped);
        asKeys -= CostInPlace(table, text, i, model);
    }
    for (std::size_t i = e; i < after.Index; ++i) {
        asTyped -= CostInPlace(table, text, i, AsTyped);
        asKeys -= CostInPlace(table, text, i, model);
    }
    const std::uint8_t head = SymbolAt(text, b);
    asKeys += Row(table, 0, 0)[head * Models + model] - CostInPlace(table, text, b, model);
    if (e - b >= 2)
        asKeys += Row(table, 0, head)[SymbolAt(text, b + 1) * Models + model] - CostInPlace(table, text, b + 1, model);
    const std::uint8_t tail = SymbolAt(text, e - 1);
    asKeys += Row(table, e - b >= 2 ? SymbolAt(text, e - 2) : 0, tail)[model];
    return asTyped - asKeys;
}

const std::vector<KeySpan>& KeySpanDetector::Detect(std::u16string_view text)
{
    Find(text.data(), text.size());
    return Spans;
}

const std::vector<KeySpan>& KeySpanDetector::Detect(std::string_view utf8)
{
    Find(utf8.data(), utf8.size());
    return Spans;
}

KanaTypingWatch::KanaTypingWatch(const Tuning& tuning)
    : Tuning_(tuning), Detector(KeySpanDetector::Costs{.SpanMargin = tuning.SpanMargin})
{
}

bool KanaTypingWatch::EndsAsKeys(std::u16string_view text)
{
    if (text.size() > Window) {
        text.remove_prefix(text.size() - Window);
        // Cut where a word begins, so that no word is read from its middle.
        const std::size_t space = text.find(u' ');
        if (space != std::u16string_view::npos)
            text.remove_prefix(space + 1);
    }
    if (text.size() < Tuning_.MinKeys || IsSpace(text.back()))
        return false;
    const std::vector<KeySpan>& spans = Detector.Detect(text);
    return !spans.empty() && spans.back().End == text.size()
        && text.size() - spans.back().Begin >= Tuning_.MinKeys;
}

std::vector<KeySpan> DetectKeySpans(std::u16string_view text)
{
    KeySpanDetector detector;
    return detector.Detect(text);
}

std::u16string ConvertKeySpans(std::u16string_view text, int backslashKana)
{
    std::u16string converted;
    std::size_t at = 0;
    for (const KeySpan& span : DetectKeySpans(text)) {
        converted += text.substr(at, span.Begin - at);
        converted += ConvertKanaKeys(text.substr(span.Begin, span.End - span.Begin), {span.CapsLock, backslashKana});
        at = span.End;
    }
    converted += text.substr(at);
    return converted;
}

}  // namespace kana
