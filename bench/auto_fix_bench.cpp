// The check the fix while typing makes after each key, at the end of a long run of
// English, where it must stay quiet and cost the same however long the run.
#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>

#include "auto_fix.h"
#include "run.h"

namespace {

void AutoFixCheckAfterKey(benchmark::State& state)
{
    constexpr std::string_view prose =
        "The check looks at the end of the run only, so a long line of English typed with the "
        "input method off costs no more at its two hundredth key than at its tenth one, ok.";
    const auto keys = static_cast<std::size_t>(state.range(0));
    kanakeys::fix::Run run;
    for (std::size_t i = 0; i < keys; ++i)
        run.Add({}, static_cast<char16_t>(prose[i % prose.size()]), std::nullopt);
    kanakeys::fix::AutoFixCheck check;
    for (auto _ : state)
        benchmark::DoNotOptimize(check.Due(run));
}
BENCHMARK(AutoFixCheckAfterKey)->Arg(200)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
