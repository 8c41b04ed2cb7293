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


enum State : std::uint8_t { AsTyped, KeysCapsOff, KeysCapsOn, StateCount };

// Before[i] when each state comes from itself.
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

const std::uint8_t* Row(const std::uint8_t* table, std::uint8_t first, std::uint8_t second)
{
    return table + (first * Alphabet + second) * Alphabet * Models;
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
    const std::size_t model = capsLock ? KeysCapsOn : KeysCapsOff;
    std::uint8_t keys[2] = {0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t before = i >= 2 ? SymbolAt(text, i - 2) : 0;
        const std::uint8_t last = i >= 1 ? SymbolAt(text, i - 1) : 0;
        const std::uint8_t symbol = SymbolAt(text, i);
        asTyped += Row(table, last == 0 ? 0 : before, last)[symbol * Models];
        asKeys += Row(table, keys[0], keys[1])[symbol * Models + model];
        keys[0] = keys[1];
        keys[1] = symbol;
    }
    asKeys += Row(table, keys[0], keys[1])[model];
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
    int costTyped = 0;
    int costCapsOff = Unreachable;
    int costCapsOn = Unreachable;
    const std::uint8_t* const fresh = Row(table, 0, 0);
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The input method is switched between words, so inside a word each state
        // goes on; that is most units, and they cost three lookups.
        if (second != 0 && second != SpaceSymbol) {
            int typed = costTyped;
            int capsOff = costCapsOff;
            int capsOn = costCapsOn;
            for (; i < size && typed < Renormalize; ++i) {
                const std::uint8_t symbol = SymbolAt(text, i);
                if (symbol == 0 || symbol == SpaceSymbol)
                    break;
                const std::uint8_t* const costs = Row(table, first, second) + symbol * Models;
                typed += costs[AsTyped];
                capsOff += costs[KeysCapsOff];
                capsOn += costs[KeysCapsOn];
                Before[i] = KeepEachState;
                first = second;
                second = symbol;
            }
            costTyped = typed;
            costCapsOff = capsOff;
            costCapsOn = capsOn;
            if (i == size)
                break;
        }

        const std::uint8_t symbol = SymbolAt(text, i);
        const std::uint8_t* const row = Row(table, first, second);
        const std::uint8_t* const costs = row + symbol * Models;
        const std::uint8_t* const enter = fresh + symbol * Models;
        const int stayTyped = costTyped + costs[AsTyped];
        const int stayOff = costCapsOff + costs[KeysCapsOff];
        const int stayOn = costCapsOn + costs[KeysCapsOn];

        const bool betweenWords = second == 0 || second == SpaceSymbol || symbol == SpaceSymbol;
        if (symbol != 0 && !betweenWords) {
            // Only a sum too large for the loop above comes here.
            Before[i] = KeepEachState;
            const int least = std::min({stayTyped, stayOff, stayOn});
            costTyped = stayTyped - least;
            costCapsOff = stayOff - least;
            costCapsOn = stayOn - least;
            first = second;
            second = symbol;
            continue;
        }

        // What each state pays to end here; at the start of a line nothing has begun.
        const int keep = second == 0 ? 0 : -1;
        const int endedTyped = costTyped + (row[AsTyped] & keep);
        const int endedCapsOff = costCapsOff + (row[KeysCapsOff] & keep);
        const int endedCapsOn = costCapsOn + (row[KeysCapsOn] & keep);

        if (symbol == 0) {
            // Not printable ASCII: every span ends before it, at no extra cost.
            const std::array<int, StateCount> ended = {endedTyped, endedCapsOff, endedCapsOn};
            const int best = static_cast<int>(std::min_element(ended.begin(), ended.end()) - ended.begin());
            Before[i] = static_cast<std::uint8_t>(best * 0x15);
            costTyped = ended[best];
            costCapsOff = costCapsOn = Unreachable;
            first = second = 0;
            continue;
        }

        // Each state either goes on, or is entered from the better of the other two;
        // ties keep the state, then favour the lower one.
        const int switchCost = Tuning.SwitchCost;
        const bool typedFromOn = endedCapsOn < endedCapsOff;
        const int enterTyped = (typedFromOn ? endedCapsOn : endedCapsOff) + switchCost + enter[AsTyped];
        const bool offFromOn = endedCapsOn < endedTyped;
        const int enterOff = (offFromOn ? endedCapsOn : endedTyped) + switchCost + enter[KeysCapsOff];
        const bool onFromOff = endedCapsOff < endedTyped;
        const int enterOn = (onFromOff ? endedCapsOff : endedTyped) + switchCost + enter[KeysCapsOn];

        const int fromTyped = enterTyped < stayTyped ? (typedFromOn ? KeysCapsOn : KeysCapsOff) : AsTyped;
        const int fromOff = enterOff < stayOff ? (offFromOn ? KeysCapsOn : AsTyped) : KeysCapsOff;
        const int fromOn = enterOn < stayOn ? (onFromOff ? KeysCapsOff : AsTyped) : KeysCapsOn;
        Before[i] = static_cast<std::uint8_t>(fromTyped | fromOff << 2 | fromOn << 4);
        costTyped = std::min(stayTyped, enterTyped);
        costCapsOff = std::min(std::min(stayOff, enterOff), Unreachable);
        costCapsOn = std::min(std::min(stayOn, enterOn), Unreachable);

        // Only differences count; keep the sums far from overflow on long text.
        if (costTyped > Renormalize) {
            const int least = std::min({costTyped, costCapsOff, costCapsOn});
            costTyped -= least;
            costCapsOff = costCapsOff >= Unreachable ? Unreachable : costCapsOff - least;
            costCapsOn = costCapsOn >= Unreachable ? Unreachable : costCapsOn - least;
        }
        first = second;
        second = symbol;
    }

    const std::uint8_t* const row = Row(table, first, second);
    const std::array<int, StateCount> ended = {costTyped + row[AsTyped], costCapsOff + row[KeysCapsOff],
                                               costCapsOn + row[KeysCapsOn]};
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
