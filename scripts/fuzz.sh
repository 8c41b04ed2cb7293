#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each for the
# given number of seconds from the corpus in tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS}

scripts/deps.sh
build=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
echo "fuzz: building in $build/"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DKANAKEYS_FUZZ=ON -DKANAKEYS_UI=OFF -DKANAKEYS_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# New inputs go to a scratch folder; the committed corpus is only read. A failing
# input is kept in fuzz-out/ to be added to the corpus once it is fixed.
mkdir -p fuzz-out
for target in convert stream detect hand_over; do
  scratch=$(mktemp -d)
  echo "fuzz: fuzz_$target for $seconds s"
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="fuzz-out/$target-" \
    "$scratch" "tests/fuzz/corpus/$target" 2>&1 | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==|SUMMARY|.*ERROR|.*Test unit written)' || true
  rm -rf "$scratch"
  if ls "fuzz-out/$target-"* >/dev/null 2>&1; then
    echo "fuzz: fuzz_$target failed; the input is in fuzz-out/"
    exit 1
  fi
done
echo "fuzz: no failures"
