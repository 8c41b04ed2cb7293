#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert_kana_keys.h"
#include "detect_key_spans.h"
#include "kana_key_table.h"

namespace kana {

// Where a stream stopped being UTF-8: the line, and the byte within it, from 1.
struct InvalidUtf8 {
    std::uint64_t Line = 0;
    std::uint64_t Byte = 0;
};

// What an ASCII unit writes, in UTF-8, found with no branch on a mark: each unit
// that is no mark by itself, a mark by the unit before it. Each entry holds up to
// three bytes, and in the fourth how many of them there are and whether they take
// the place of the kana before them.
using KeyKanaTable = std::array<std::uint32_t, 3 * 128>;

// Converts UTF-8 text that arrives in pieces of any size, in bounded memory. The
// output equals converting the whole text at once: the text is converted in chunks
// that are cut only where the next key does not depend on the one before.
//
// Output is handed over a whole line at a time, so that when the text turns out not
// to be UTF-8 every line before the fault is out and none is cut short. Only a line
// longer than LineHoldLimit is handed over in pieces.
class KeyStreamConverter {
public:
    static constexpr std::size_t LineHoldLimit = 1 << 20;

    explicit KeyStreamConverter(const ConversionOptions& options);

    // Takes the next piece of input; after a fault the converter takes no more.
    std::optional<InvalidUtf8> Feed(std::string_view input);
    // The input has ended: converts what was held back, the last line with it.
    std::optional<InvalidUtf8> Finish();

    // The output that is ready to be written, and its release once written.
    std::string_view Ready() const { return {Output.data(), ReadyLength}; }
    void ReleaseReady();

private:
    std::optional<InvalidUtf8> Convert(std::string_view text);
    // Converts the text up to its first fault, if any; returns where it stopped.
    const char* ConvertValid(std::string_view text);
    void HandOver(bool wholeTextEnded);

    KeyConverter Converter;
    KeyKanaTable KeyKana;
    std::string Held;  // input not converted yet: at most a cut's worth of bytes
    std::string Output;  // the unfinished line and the newest chunk's; OutputLength in use
    std::size_t OutputLength = 0;
    std::size_t CompleteLength = 0;  // of the output, up to the end of its last line
    std::size_t ReadyLength = 0;
    std::uint64_t Line = 1;
    std::uint64_t LineBytes = 0;
    std::optional<InvalidUtf8> Fault;  // once found, every later call reports it
};

// Converts only the spans that KeySpanDetector finds, each with the Caps Lock it
// found, and leaves the rest byte for byte. It judges a line at a time, so it holds
// a line until it is whole; a line longer than LineHoldLimit is judged in pieces cut
// at a space where there is one. Faults are found and reported as
// KeyStreamConverter reports them.
//
// Lines are judged apart from one another, so where a piece brings many whole lines
// they are judged on up to `threads` threads at once, each a run of lines of its own,
// and handed over in order. Each Feed returns with all its lines judged.
class KeySpanStreamConverter {
public:
    static constexpr std::size_t LineHoldLimit = KeyStreamConverter::LineHoldLimit;

    explicit KeySpanStreamConverter(int backslashKana, unsigned threads = 1);
    ~KeySpanStreamConverter();
    KeySpanStreamConverter(const KeySpanStreamConverter&) = delete;
    KeySpanStreamConverter& operator=(const KeySpanStreamConverter&) = delete;

    std::optional<InvalidUtf8> Feed(std::string_view input);
    std::optional<InvalidUtf8> Finish();

    std::string_view Ready() const { return {Main.Output.data(), Main.OutputLength}; }
    void ReleaseReady() { Main.OutputLength = 0; }

private:
    // How many bytes of whole lines are judged at a time, at least one line: few
    // enough for the detector's working memory to stay near the core.
    static constexpr std::size_t BatchSize = 16384;

    // Judges and converts lines, and counts them: one for each thread.
    struct Lines {
        KeySpanDetector Detector;
        std::string Output;  // OutputLength of it in use, all of it ready
        std::size_t OutputLength = 0;
        std::uint64_t Line = 1;
        std::uint64_t LineBytes = 0;  // of the current line, already handed over
        std::optional<InvalidUtf8> Fault;

        // Converts whole lines, or a piece of the current line, up to a fault if
        // there is one: then the lines before the one it is in.
        std::optional<InvalidUtf8> ConvertPiece(std::string_view piece, const std::array<KeyKanaTable, 2>& kana);
        void ConvertValid(std::string_view piece, const std::array<KeyKanaTable, 2>& kana);
        // Whole lines, a batch at a time, up to a fault.
        std::optional<InvalidUtf8> ConvertLines(std::string_view lines, const std::array<KeyKanaTable, 2>& kana);
    };
    class Crew;  // the threads other than the caller's, and the runs they judge

    // Whole lines, on the threads there are where they are many.
    std::optional<InvalidUtf8> ConvertLines(std::string_view lines);

    std::array<KeyKanaTable, 2> SpanKana;  // by Caps Lock, off and on
    unsigned Threads;
    std::unique_ptr<Crew> Helpers;  // started at the first piece with many lines
    std::vector<std::string_view> HelperRuns;
    Lines Main;
    std::string Pending;  // input not judged yet: the start of a line
};

}  // namespace kana
