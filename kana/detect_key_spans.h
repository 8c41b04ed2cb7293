#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kana {

struct KeySpan {
    std::size_t Begin = 0;  // first UTF-16 unit of the span, from 0
    std::size_t End = 0;    // one past its last unit
    bool CapsLock = false;  // the span was typed with Caps Lock on

    friend bool operator==(const KeySpan&, const KeySpan&) = default;
};

// The spans of text that were typed by kana with the input method off, in order,
// not overlapping. Everything else was meant as it stands. Empty when unsure.
std::vector<KeySpan> DetectKeySpans(std::u16string_view text);

// DetectKeySpans with its working memory kept from line to line, for callers that
// look at many lines. It also reads UTF-8, where the spans count bytes: a span
// holds only printable ASCII, so the spans are the same.
class KeySpanDetector {
public:
    // The detector's costs, in eighths of a bit of the model's log-likelihood. The
    // defaults are tuned on the dev split of scripts/quality.sh.
    struct Costs {
        int SwitchCost = 64;   // a change between typed text and keys, at a word's edge
        int SpanMargin = 128;  // how much better than typed text a span must read as keys
    };

    KeySpanDetector() = default;
    explicit KeySpanDetector(const Costs& costs) : Tuning(costs) {}

    const std::vector<KeySpan>& Detect(std::u16string_view text);
    const std::vector<KeySpan>& Detect(std::string_view utf8);

private:
    static constexpr std::size_t StateCount = 3;  // as typed, keys with Caps Lock off, on

    // A unit where a word begins, or one that is not printable ASCII: the only
    // places the state can change.
    struct WordEdge {
        std::size_t Index;
        // The units before it in its block (see BlockSize in the .cpp), summed in each
        // model: 32 bits hold a block's sums, and they are kept with no widening.
        std::array<std::int32_t, StateCount> Read;
        std::uint8_t Before;  // for each state, the best state before the unit, two bits each
    };

    template <typename Unit>
    void Find(const Unit* text, std::size_t size);
    template <typename Unit>
    std::int64_t SpanGain(const std::uint8_t* table, const Unit* text, const WordEdge& before,
                          const WordEdge& after, std::size_t b, std::size_t e, bool capsLock) const;

    // The units before an edge, summed in one model.
    std::int64_t ReadBefore(const WordEdge& edge, std::size_t model) const;

    Costs Tuning;
    std::vector<WordEdge> Edges;  // of the text at hand, and one past its end
    std::vector<std::array<std::int64_t, StateCount>> BlockReads;  // the units before each block, summed
    std::vector<KeySpan> Spans;
};

// Watches a run as it is typed, key by key, for the point where its end reads as
// kana typing beyond doubt: the detector with a margin far above the fix key's, on
// the run's last units only, so that each key costs the same however long the run.
class KanaTypingWatch {
public:
    struct Tuning {
        int SpanMargin = 240;     // as the detector's, in eighths of a bit
        std::size_t MinKeys = 4;  // the fewest keys the span that ends the text holds
    };
    // The most units of a run the watch reads; the caller may give it no more.
    static constexpr std::size_t Window = 48;

    KanaTypingWatch() : KanaTypingWatch(Tuning{}) {}
    explicit KanaTypingWatch(const Tuning& tuning);

    // Whether the text, a run's last units, ends in a span of kana typing.
    bool EndsAsKeys(std::u16string_view text);

private:
    Tuning Tuning_;
    KeySpanDetector Detector;
};

// Text with its detected spans converted, each with its own Caps Lock, and the
// rest as it stands.
std::u16string ConvertKeySpans(std::u16string_view text, int backslashKana = 0);

}  // namespace kana
