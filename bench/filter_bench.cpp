// The filter's streaming conversion against a bare table-expansion filter, the
// fastest a filter that writes three bytes per key can be. Both read 100 MB of
// random key lines in the pieces the filter reads. Then --auto against the plain
// filter on 100 MB of mixed lines: the lines of the file named by
// KANAKEYS_MIXED_LINES (scripts/quality.sh writes them), repeated.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "key_stream.h"

namespace {

constexpr std::size_t InputSize = 100'000'000;
// At this size the 100 MB of random lines is fed in 1526 pieces, the last one shorter.
constexpr std::size_t PieceSize = 64 * 1024;

const std::string& RandomKeyLines()
{
    static const std::string text = [] {
        std::mt19937 random(20261216);
        std::uniform_int_distribution<int> printable(0x20, 0x7E);
        std::uniform_int_distribution<int> lineLength(1, 120);
        std::string lines;
        lines.reserve(InputSize);
        // The size is checked between lines only, so the text ends with a line feed and may run up
        // to 120 bytes past InputSize.
        while (lines.size() < InputSize) {
            for (int n = lineLength(random); n > 0; --n)
                lines += static_cast<char>(printable(random));
            lines += '\n';
        }
        return lines;
    }();
    return text;
}

const std::string& MixedLines()
{
    static const std::string text = [] {
        const char* const path = std::getenv("KANAKEYS_MIXED_LINES");
        // With the variable unset the path is empty, the file does not open and the string read
        // from it is empty. That empty result is kept for the whole run and is what
        // StreamMixedLines tests for.
        std::ifstream file(path != nullptr ? path : "", std::ios::binary);
        const std::string lines{std::istreambuf_iterator<char>(file), {}};
        std::string repeated;
        if (lines.empty())
            return repeated;
        repeated.reserve(InputSize + lines.size());
        // Whole copies are appended, so the text passes InputSize by less than one copy, which the
        // reserve above allows for. A file without a final line feed has its last line joined to
        // the first of the next copy.
        while (repeated.size() < InputSize)
            repeated += lines;
        return repeated;
    }();
    return text;
}

template <typename ConvertPiece>
void ForEachPiece(const std::string& text, ConvertPiece&& convert)
{
    // Pieces are views cut without regard to lines, so a converter has to carry an unfinished tail
    // from one Feed to the next.
    for (std::size_t at = 0; at < text.size(); at += PieceSize)
        convert(std::string_view(text).substr(at, PieceSize));
}

void KeyStream(benchmark::State& state)
{
    const std::string& text = RandomKeyLines();
    for (auto _ : state) {
        // A converter keeps its tail, line count and any fault between calls, so each pass needs a
        // new one. Building its tables is therefore part of the time.
        kana::KeyStreamConverter converter({});
        ForEachPiece(text, [&](std::string_view piece) {
            benchmark::DoNotOptimize(converter.Feed(piece));
            benchmark::DoNotOptimize(converter.Ready().data());
            // Drops what was handed over and moves the rest to the front. Without it the output
            // buffer would grow towards the size of the whole converted text.
            converter.ReleaseReady();
        });
        benchmark::DoNotOptimize(converter.Finish());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

template <typename Converter>
void StreamMixedLines(benchmark::State& state, Converter converter)
{
    const std::string& text = MixedLines();
    if (text.empty()) {
        // The return must follow, since the loop is not to be entered after SkipWithError.
        state.SkipWithError("KANAKEYS_MIXED_LINES names no file of lines");
        return;
    }
    for (auto _ : state) {
        // Each pass starts from an unused copy. The copying is timed, but building the tables is
        // not, as the caller did that before the loop.
        Converter fresh = converter;
        ForEachPiece(text, [&](std::string_view piece) {
            benchmark::DoNotOptimize(fresh.Feed(piece));
            benchmark::DoNotOptimize(fresh.Ready().data());
            fresh.ReleaseReady();
        });
        benchmark::DoNotOptimize(fresh.Finish());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void KeyStreamMixed(benchmark::State& state)
{
    StreamMixedLines(state, kana::KeyStreamConverter({}));
}

void KeySpanStreamMixed(benchmark::State& state)
{
    StreamMixedLines(state, kana::KeySpanStreamConverter(0));
}

void TableExpansionFloor(benchmark::State& state)
{
    const std::string& text = RandomKeyLines();
    std::array<std::array<char, 3>, 128> table{};
    for (std::size_t byte = 0x20; byte < 0x7F; ++byte)  // U+3020 and up, three bytes each
        table[byte] = {'\xE3', static_cast<char>(0x80 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
    std::string output;
    for (auto _ : state) {
        ForEachPiece(text, [&](std::string_view piece) {
            // Room for the worst case, three bytes for each byte read, lets the loop write without
            // checking bounds. The resize after it trims to what was written.
            output.resize(3 * piece.size());
            char* out = output.data();
            for (const char c : piece) {
                const auto byte = static_cast<unsigned char>(c);
                // Line feeds fall outside this range and are copied as one byte; their table
                // entries are zeros.
                if (byte >= 0x20 && byte < 0x7F) {
                    const auto& bytes = table[byte];
                    out[0] = bytes[0];
                    out[1] = bytes[1];
                    out[2] = bytes[2];
                    out += 3;
                } else {
                    *out++ = c;
                }
            }
            output.resize(static_cast<std::size_t>(out - output.data()));
            benchmark::DoNotOptimize(output.data());
        });
    }
    // Bytes read, not the nearly threefold output, as in the other benchmarks here.
    state.SetBytesProcessed(state.iterations() * text.size());
}

}  // namespace

// Iterations(1) fixes each benchmark at a single pass over its text instead of letting the library
// choose a count.
BENCHMARK(KeyStream)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TableExpansionFloor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeyStreamMixed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeySpanStreamMixed)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
