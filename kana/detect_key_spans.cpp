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
// as typed text and as kana keys, -log2 p in eighths of a bit. Symbol 0 is the
// edge of a line, and also anything that is not printable ASCII.
constexpr std::size_t Alphabet = 96;
constexpr std::size_t HeaderSize = 16;
constexpr std::size_t TableSize = Alphabet * Alphabet * Alphabet * 2;
constexpr std::uint32_t ModelVersion = 1;
constexpr std::uint32_t ModelScale = 8;


enum State : std::uint8_t { AsTyped, KeysCapsOff, KeysCapsOn, StateCount };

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

// Caps Lock on is read as Caps Lock off with the letters' case swapped back.
constexpr std::array<std::uint8_t, Alphabet> SwappedSymbols = [] {
    std::array<std::uint8_t, Alphabet> swapped{};
    for (std::uint32_t unit = 0; unit < 0x80; ++unit) {
        std::uint32_t other = unit;
        if (unit >= 'a' && unit <= 'z')
            other = unit - 'a' + 'A';
        else if (unit >= 'A' && unit <= 'Z')
            other = unit - 'A' + 'a';
        swapped[SymbolOf(unit)] = SymbolOf(other);
    }
    return swapped;
}();

const std::uint8_t* Row(const std::uint8_t* table, std::uint8_t first, std::uint8_t second)
{
    return table + (first * Alphabet + second) * Alphabet * 2;
}

// The cost of a span read as keys on its own line, against the cost of the same
// units read as typed text where they stand.
template <typename Unit>
std::uint8_t SymbolAt(const Unit* text, std::size_t i)
{
    return SymbolOf(static_cast<std::make_unsigned_t<Unit>>(text[i]));
}

template <typename Unit>
int SpanGain(const std::uint8_t* table, const Unit* text, std::size_t begin, std::size_t end,
             bool capsLock)
{
    int asTyped = 0;
    int asKeys = 0;
    std::uint8_t keys[2] = {0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t before = i >= 2 ? SymbolAt(text, i - 2) : 0;
        const std::uint8_t last = i >= 1 ? SymbolAt(text, i - 1) : 0;
        const std::uint8_t symbol = SymbolAt(text, i);
        asTyped += Row(table, last == 0 ? 0 : before, last)[symbol * 2];
        const std::uint8_t key = capsLock ? SwappedSymbols[symbol] : symbol;
        asKeys += Row(table, keys[0], keys[1])[key * 2 + 1];
        keys[0] = keys[1];
        keys[1] = key;
    }
    asKeys += Row(table, keys[0], keys[1])[1];
    return asTyped - asKeys;
}

bool IsSpace(std::uint32_t unit)
{
    return unit == u' ';
}

constexpr std::uint8_t SpaceSymbol = SymbolOf(u' ');

}  // namespace

template <typename Unit>
void KeySpanDetector::Find(const Unit* text, std::size_t size)
{
    Spans.clear();
    const std::uint8_t* const table = ModelTable();
    if (table == nullptr || size == 0)
        return;

    // Viterbi over three states; each unit's context is the two units before it,
    // and a state entered afresh reads its first unit as at the start of a line.
    Before.resize(size);
    constexpr int Unreachable = std::numeric_limits<int>::max() / 4;
    constexpr int Renormalize = 1 << 28;
    std::array<int, StateCount> cost = {0, Unreachable, Unreachable};
    const std::uint8_t* const fresh = Row(table, 0, 0);
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t symbol = SymbolAt(text, i);
        const std::uint8_t* const row = Row(table, first, second);
        const std::uint8_t* const swappedRow = Row(table, SwappedSymbols[first], SwappedSymbols[second]);
        // What each state pays to end here; at the start of a line nothing has begun.
        const bool atEdge = second == 0;
        const std::array<int, StateCount> end =
            atEdge ? std::array<int, StateCount>{} : std::array<int, StateCount>{row[0], row[1], swappedRow[1]};
        std::array<int, StateCount> ended;
        for (int s = 0; s < StateCount; ++s)
            ended[s] = cost[s] + end[s];

        if (symbol == 0) {
            // Not printable ASCII: every span ends before it, at no extra cost.
            const int best = static_cast<int>(std::min_element(ended.begin(), ended.end()) - ended.begin());
            Before[i] = static_cast<std::uint8_t>(best * 0x15);
            cost = {ended[best], Unreachable, Unreachable};
            first = second = 0;
            continue;
        }

        const std::uint8_t swapped = SwappedSymbols[symbol];
        const std::array<int, StateCount> stay = {row[symbol * 2], row[symbol * 2 + 1], swappedRow[swapped * 2 + 1]};
        const std::array<int, StateCount> enter = {fresh[symbol * 2], fresh[symbol * 2 + 1], fresh[swapped * 2 + 1]};
        // People switch the input method between words far more than inside one.
        const bool betweenWords = second == 0 || second == SpaceSymbol || symbol == SpaceSymbol;
        const int switchCost = Tuning.SwitchCost + (betweenWords ? 0 : Tuning.InWordCost);
        std::array<int, StateCount> next;
        std::uint8_t before = 0;
        for (int t = 0; t < StateCount; ++t) {
            int best = cost[t] + stay[t];
            int from = t;
            for (int s = 0; s < StateCount; ++s) {
                const int switched = ended[s] + switchCost + enter[t];
                if (s != t && switched < best) {
                    best = switched;
                    from = s;
                }
            }
            next[t] = std::min(best, Unreachable);
            before |= static_cast<std::uint8_t>(from << (2 * t));
        }
        Before[i] = before;
        // Only differences count; keep the sums far from overflow on long text.
        if (next[AsTyped] > Renormalize) {
            const int least = *std::min_element(next.begin(), next.end());
            for (int& c : next)
                c = c >= Unreachable ? Unreachable : c - least;
        }
        cost = next;
        first = second;
        second = symbol;
    }

    const std::uint8_t* const row = Row(table, first, second);
    const std::uint8_t* const swappedRow = Row(table, SwappedSymbols[first], SwappedSymbols[second]);
    const std::array<int, StateCount> ended = {cost[0] + row[0], cost[1] + row[1], cost[2] + swappedRow[1]};
    int state = static_cast<int>(std::min_element(ended.begin(), ended.end()) - ended.begin());

    // Back from the end; Before is reused to hold each unit's state.
    for (std::size_t i = size; i-- > 0;) {
        const int from = (Before[i] >> (2 * state)) & 3;
        Before[i] = static_cast<std::uint8_t>(state);
        state = from;
    }

    for (std::size_t i = 0; i < size;) {
        const std::uint8_t spanState = Before[i];
        std::size_t end = i + 1;
        while (end < size && Before[end] == spanState)
            ++end;
        std::size_t begin = i;
        i = end;
        if (spanState == AsTyped)
            continue;
        // A space at either end of a span was typed between words.
        while (begin < end && IsSpace(text[begin]))
            ++begin;
        while (end > begin && IsSpace(text[end - 1]))
            --end;
        if (begin == end)
            continue;
        const bool capsLock = spanState == KeysCapsOn;
        if (SpanGain(table, text, begin, end, capsLock) >= Tuning.SpanMargin)
            Spans.push_back({begin, end, capsLock});
    }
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
