#!/usr/bin/env bash
# Builds the benchmarks in Release and prints each speed ratio the project promises.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target convert_bench

# median real time of each benchmark, by name
medians() {
  "$@" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
       --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"$/ { name = $1; gsub(/"|_median/, "", name); print name, $3 }'
}

echo "bench: conversion of 4 Mi random printable keys"
medians build/bin/convert_bench | tee build/convert_bench.txt
awk '{ t[$1] = $2 }
     END {
       printf "bench: %.1fx the speed of the key-by-key scan (target: at least 20x)\n", t["Literal"] / t["ConvertKanaKeys"]
       printf "bench: %.2fx the time of a bare table copy (target: at most 3x)\n", t["ConvertKanaKeys"] / t["TableCopyFloor"]
     }' build/convert_bench.txt

cmake --build build --parallel "$(nproc)" --target filter_bench kanakeys-convert
# --auto is timed on the held-out mixed lines of the quality test set.
scripts/quality.sh test >/dev/null
echo "bench: the filter on 100 MB of random key lines, and on 100 MB of mixed lines"
KANAKEYS_MIXED_LINES=build/quality/test/mixed.txt medians build/bin/filter_bench | tee build/filter_bench.txt
awk '{ t[$1] = $2 }
     END {
       printf "bench: %.2fx the time of a bare table-expansion filter (target: at most 3x)\n", t["KeyStream/iterations:1"] / t["TableExpansionFloor/iterations:1"]
       printf "bench: --auto %.2fx the time of the plain filter on mixed lines (target: at most 5x)\n", t["KeySpanStreamMixed/iterations:1"] / t["KeyStreamMixed/iterations:1"]
     }' build/filter_bench.txt

echo "bench: peak memory of the filter on one 100 MB line with no newline"
line=build/one-long-line.txt
head -c 100000000 /dev/urandom | tr '\000-\377' ' -~ -~ -~ -~' >"$line"
peak_kib=$(/usr/bin/time -f %M build/bin/kanakeys-convert <"$line" 2>&1 >/dev/null)
rm -f "$line"
awk -v kib="$peak_kib" 'BEGIN { printf "bench: %.1f MiB maximum RSS (target: under 16 MiB)\n", kib / 1024 }'

cmake --build build --parallel "$(nproc)" --target addon_bench
echo "bench: one key, pressed and released, through fcitx5's key-event path"
with=$(medians build/bin/addon_bench --benchmark_min_time=0.5 | awk '{ print $2 }')
without=$(medians build/bin/addon_bench --without-addon --benchmark_min_time=0.5 | awk '{ print $2 }')
awk -v with="$with" -v without="$without" 'BEGIN {
  printf "bench: %.0f ns with the add-on, %.0f ns without: %.0f ns added per key (target: under 1000 ns)\n", with, without, with - without
}'

cmake --build build --parallel "$(nproc)" --target fcitx5-kanakeys lineedit_probe
echo "bench: a run typed again into Anthy and Mozc by the fix, under a real fcitx5 (target: 200 keys under 200 ms)"
KANAKEYS_BENCH=1 tests/fcitx5_input_methods_test.sh build build/bin/lineedit_probe | grep '^bench:'
