#include "detect_key_spans.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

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

const std::uint8_t* Row(const std::uint8_t* table, std::uint8_t first, std::uint8_t second)
{
    return table + (first * Alphabet + second) * Alphabet * Models;
}

template <typename Unit>
std::uint8_t SymbolAt(const Unit* text, std::size_t i)
{
    const auto unit = static_cast<std::make_unsigned_t<Unit>>(text[i]);
    return unit < Symbols.size() ? Symbols[unit] : 0;
}

// The cost of unit i in model, in the context the detector reads it in: the two
// units before it, back to the last one that is not printable ASCII.
template <typename Unit>
int CostInPlace(const std::uint8_t* table, const Unit* text, std::size_t i, std::size_t model)
{
    const std::uint8_t last = i >= 1 ? SymbolAt(text, i - 1) : 0;
    const std::uint8_t before = i >= 2 && last != 0 ? SymbolAt(text, i - 2) : 0;
    return Row(table, before, last)[SymbolAt(text, i) * Models + model];
}

bool IsSpace(std::uint32_t unit)
{
    return unit == u' ';
}

// The edge and the space are the two lowest symbols, the ends of words.
constexpr std::uint8_t SpaceSymbol = SymbolOf(u' ');
static_assert(SpaceSymbol == 1);

}  // namespace

template <typename Unit>
void KeySpanDetector::Find(const Unit* text, std::size_t size)
{
    Spans.clear();
    Edges.clear();
    const std::uint8_t* const table = ModelTable();
    if (table == nullptr || size == 0)
        return;

    // Viterbi over three states; each unit's context is the two units before it,
    // and a state entered afresh reads its first unit as at the start of a line.
    // The sums are wide enough for any text.
    constexpr std::int64_t Unreachable = std::numeric_limits<std::int64_t>::max() / 4;
    std::int64_t costTyped = 0;
    std::int64_t costCapsOff = Unreachable;
    std::int64_t costCapsOn = Unreachable;
    // Every unit's cost in each model where it stands, summed from the start.
    std::array<std::int64_t, StateCount> read = {0, 0, 0};
    const std::uint8_t* const fresh = Row(table, 0, 0);
    std::uint8_t earlier = 0;  // the unit before first, for a space that ends a word
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The input method is switched as a word begins, so elsewhere each state
        // goes on; that is most units, and they cost one lookup. A space that ends
        // a word goes on with it, and is left out of a span afterwards.
        if (second > SpaceSymbol) {
            const std::array<std::int64_t, StateCount> start = {costTyped, costCapsOff, costCapsOn};
            const std::uint8_t* row = Row(table, first, second);
            for (; i < size; ++i) {
                const std::uint8_t symbol = SymbolAt(text, i);
                if (symbol == 0 || second == SpaceSymbol)
                    break;
                const std::uint8_t* const costs = row + symbol * Models;
                costTyped += costs[AsTyped];
                costCapsOff += costs[KeysCapsOff];
                costCapsOn += costs[KeysCapsOn];
                row = Row(table, second, symbol);
                earlier = first;
                first = second;
                second = symbol;
            }
            // Inside a word every state adds what it read.
            read[AsTyped] += costTyped - start[AsTyped];
            read[KeysCapsOff] += costCapsOff - start[KeysCapsOff];
            read[KeysCapsOn] += costCapsOn - start[KeysCapsOn];
            if (i == size)
                break;
        }

        // Where a word begins, or a unit that is not printable ASCII: the only
        // places a state can change.
        const std::uint8_t symbol = SymbolAt(text, i);
        const std::uint8_t* const row = Row(table, first, second);
        // Written in place: a copy of one built on the stack stalls on its reload.
        WordEdge& edge = Edges.emplace_back();
        edge.Index = i;
        edge.Read = read;
        // What each state pays to end here; at the start of a line nothing has begun.
        // After a space that ended a word, a state ends before the space, which
        // then belongs to neither.
        const bool afterWord = second == SpaceSymbol && first > SpaceSymbol;
        const std::uint8_t* const endRow = afterWord ? Row(table, earlier, first) : row;
        const std::uint8_t* const space = endRow + SpaceSymbol * Models;
        const int keep = second == 0 ? 0 : -1;
        const int unspace = afterWord ? -1 : 0;
        const std::int64_t endedTyped = costTyped + (endRow[AsTyped] & keep) - (space[AsTyped] & unspace);
        const std::int64_t endedCapsOff =
            costCapsOff + (endRow[KeysCapsOff] & keep) - (space[KeysCapsOff] & unspace);
        const std::int64_t endedCapsOn = costCapsOn + (endRow[KeysCapsOn] & keep) - (space[KeysCapsOn] & unspace);

        if (symbol == 0) {
            // Not printable ASCII: every span ends before it, at no extra cost.
            const std::array<std::int64_t, StateCount> ended = {endedTyped, endedCapsOff, endedCapsOn};
            const int best = static_cast<int>(std::min_element(ended.begin(), ended.end()) - ended.begin());
            edge.Before = static_cast<std::uint8_t>(best * 0x15);
            costTyped = ended[best];
            costCapsOff = costCapsOn = Unreachable;
            earlier = first = second = 0;
            continue;
        }

        const std::uint8_t* const costs = row + symbol * Models;
        const std::uint8_t* const enter = fresh + symbol * Models;
        const std::int64_t stayTyped = costTyped + costs[AsTyped];
        const std::int64_t stayOff = costCapsOff + costs[KeysCapsOff];
        const std::int64_t stayOn = costCapsOn + costs[KeysCapsOn];
        for (std::size_t model = 0; model < StateCount; ++model)
            read[model] += costs[model];

        // Each state either goes on, or is entered from the better of the other
        // two; ties keep the state, then favour the lower one.
        const int switchCost = Tuning.SwitchCost;
        const bool typedFromOn = endedCapsOn < endedCapsOff;
        const std::int64_t enterTyped = (typedFromOn ? endedCapsOn : endedCapsOff) + switchCost + enter[AsTyped];
        const bool offFromOn = endedCapsOn < endedTyped;
        const std::int64_t enterOff = (offFromOn ? endedCapsOn : endedTyped) + switchCost + enter[KeysCapsOff];
        const bool onFromOff = endedCapsOff < endedTyped;
        const std::int64_t enterOn = (onFromOff ? endedCapsOff : endedTyped) + switchCost + enter[KeysCapsOn];

        const int fromTyped = enterTyped < stayTyped ? (typedFromOn ? KeysCapsOn : KeysCapsOff) : AsTyped;
        const int fromOff = enterOff < stayOff ? (offFromOn ? KeysCapsOn : AsTyped) : KeysCapsOff;
        const int fromOn = enterOn < stayOn ? (onFromOff ? KeysCapsOff : AsTyped) : KeysCapsOn;
        edge.Before = static_cast<std::uint8_t>(fromTyped | fromOff << 2 | fromOn << 4);
        costTyped = std::min(stayTyped, enterTyped);
        costCapsOff = std::min(std::min(stayOff, enterOff), Unreachable);
        costCapsOn = std::min(std::min(stayOn, enterOn), Unreachable);
        earlier = first;
        first = second;
        second = symbol;
    }

    const std::uint8_t* const row = Row(table, first, second);
    const std::array<std::int64_t, StateCount> ended = {costTyped + row[AsTyped], costCapsOff + row[KeysCapsOff],
                                                        costCapsOn + row[KeysCapsOn]};
    int state = static_cast<int>(std::min_element(ended.begin(), ended.end()) - ended.begin());
    // The text's end, as an edge past the last unit.
    Edges.push_back({size, KeepEachState, read});

    // Back from the end. A unit inside a word has the state of the word's edge
    // before it; the edge's Before now holds its own state.
    for (std::size_t e = Edges.size() - 1; e-- > 0;) {
        const int from = (Edges[e].Before >> (2 * state)) & 3;
        Edges[e].Before = static_cast<std::uint8_t>(state);
        state = from;
    }

    for (std::size_t e = 0; e + 1 < Edges.size();) {
        const std::uint8_t spanState = Edges[e].Before;
        std::size_t last = e + 1;
        while (last + 1 < Edges.size() && Edges[last].Before == spanState)
            ++last;
        std::size_t start = e;
        e = last;
        if (spanState == AsTyped)
            continue;
        // A space at either end of a span was typed between words.
        std::size_t begin = Edges[start].Index;
        std::size_t end = Edges[last].Index;
        while (begin < end && IsSpace(text[begin]))
            ++begin;
        while (end > begin && IsSpace(text[end - 1]))
            --end;
        if (begin == end)
            continue;
        const bool capsLock = spanState == KeysCapsOn;
        if (SpanGain(table, text, Edges[start], Edges[last], begin, end, capsLock) >= Tuning.SpanMargin)
            Spans.push_back({begin, end, capsLock});
    }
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
    std::int64_t asTyped = after.Read[AsTyped] - before.Read[AsTyped];
    std::int64_t asKeys = after.Read[model] - before.Read[model];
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
