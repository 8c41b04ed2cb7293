// The conversion against the key-by-key scan it replaces and against a bare
// table copy, the fastest a one-unit-per-key conversion can be.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "convert_kana_keys.h"
#include "kana_key_table.h"

namespace {

constexpr std::size_t KeyCount = 4 * 1024 * 1024;

// Built on the first call, which each benchmark makes before its timed loop, so generating the
// keys is not measured and all three convert the same text. The fixed seed makes the generator
// repeat its sequence from run to run.
const std::u16string& RandomKeys()
{
    static const std::u16string keys = [] {
        std::mt19937 random(20261216);
        std::uniform_int_distribution<int> printable(0x20, 0x7E);
        std::u16string text(KeyCount, u'\0');
        for (char16_t& unit : text)
            unit = static_cast<char16_t>(printable(random));
        return text;
    }();
    return keys;
}

// The conversion as written step by step: a scan of the key strings for every key.
std::u16string ConvertByScanning(std::u16string_view text, const kana::ConversionOptions& options)
{
    const kana::KanaKeyTable table = kana::SelectKanaKeyTable(options);
    std::u16string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == kana::VoicingKey || c == kana::SemiVoicingKey) {
            const bool voicing = c == kana::VoicingKey;
            // KeyPosition counts from 1 and gives 0 for a key it does not find, hence the k - 1
            // below. The first key has none before it, so a mark there also gets 0 and is written
            // as a mark of its own.
            const std::size_t k = i == 0 ? 0
                                         : kana::KeyPosition(text[i - 1], voicing ? table.VoicingKeys
                                                                                  : table.SemiVoicingKeys);
            if (k != 0) {
                // A nonzero k means a key came before and left its kana last in the result. The
                // mark replaces that kana, so the two keys end as one unit.
                result.pop_back();
                result.push_back(voicing ? table.VoicedKana[k - 1] : table.SemiVoicedKana[k - 1]);
            } else {
                result.push_back(voicing ? kana::VoicedSoundMark : kana::SemiVoicedSoundMark);
            }
        } else {
            const std::size_t k = kana::KeyPosition(c, table.KeyString);
            result.push_back(k == 0 ? c : table.KanaString[k - 1]);
        }
    }
    return result;
}

void Literal(benchmark::State& state)
{
    const std::u16string& keys = RandomKeys();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertByScanning(keys, {}));
    // Counted in keys, not in units written, so the rates of the three benchmarks compare directly
    // even where marks shorten the output.
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// Inside this namespace the bare name means the benchmark itself, so the call below needs its
// kana:: prefix.
void ConvertKanaKeys(benchmark::State& state)
{
    const std::u16string& keys = RandomKeys();
    for (auto _ : state)
        benchmark::DoNotOptimize(kana::ConvertKanaKeys(keys, {}));
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void TableCopyFloor(benchmark::State& state)
{
    const std::u16string& keys = RandomKeys();
    std::array<char16_t, 128> table{};
    // The values only need to be some unit per key: 0x41 gives 0x3041, whatever kana that key
    // really types.
    for (std::size_t unit = 0; unit < table.size(); ++unit)
        table[unit] = static_cast<char16_t>(0x3000 + unit);
    for (auto _ : state) {
        // Allocated inside the timed loop, because the conversions above also pay for a new string
        // on each pass.
        std::u16string result(keys.size(), u'\0');
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const char16_t unit = keys[i];
            result[i] = unit < table.size() ? table[unit] : unit;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

}  // namespace

BENCHMARK(Literal)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertKanaKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(TableCopyFloor)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
