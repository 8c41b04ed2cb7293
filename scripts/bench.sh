#!/usr/bin/env bash
# Builds the benchmarks in Release and prints each speed ratio the project promises.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DKANAKEYS_FCITX5=ON -DKANAKEYS_IBUS=ON -DKANAKEYS_TESTS=ON -DKANAKEYS_BENCH=ON >/dev/null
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
       printf "bench: %.2fx the time of a bare table copy (target: at most 1.5x)\n", t["ConvertKanaKeys"] / t["TableCopyFloor"]
     }' build/convert_bench.txt

cmake --build build --parallel "$(nproc)" --target filter_bench kanakeys-convert
# --auto is timed on the held-out mixed lines of the quality test set.
scripts/quality.sh test >/dev/null
echo "bench: the filter on 100 MB of random key lines, and on 100 MB of mixed lines"
KANAKEYS_MIXED_LINES=build/quality/test/mixed.txt medians build/bin/filter_bench | tee build/filter_bench.txt
awk '{ t[$1] = $2 }
     END {
       printf "bench: %.2fx the time of a bare table-expansion filter (target: at most 1.5x)\n", t["KeyStream/iterations:1"] / t["TableExpansionFloor/iterations:1"]
       printf "bench: --auto %.2fx the time of the plain filter on mixed lines (target: at most 3x)\n", t["KeySpanStreamMixed/iterations:1"] / t["KeyStreamMixed/iterations:1"]
     }' build/filter_bench.txt

cmake --build build --parallel "$(nproc)" --target auto_fix_bench auto_probe type_kana_keys
echo "bench: the check of the fix while typing, after a key at the end of a run of English"
medians build/bin/auto_fix_bench | tee build/auto_fix_bench.txt
awk '$1 == "AutoFixCheckAfterKey/200" { printf "bench: %.0f ns a key on a run of 200 keys (target: under 2000 ns)\n", $2 }' \
  build/auto_fix_bench.txt
# Held-out text typed key by key through the check: English prose and code, where it
# must keep quiet, and Japanese readings typed by kana, Caps Lock off and on.
sets=build/quality/test
words=$(wc -w <"$sets/english.txt")
paste -d '\t' <(build/bin/auto_probe <"$sets/english.txt") "$sets/english.txt" |
  awk -F '\t' '$1 > 0' >build/auto_english_fired.txt
awk -v words="$words" -v fired="$(wc -l <build/auto_english_fired.txt)" 'BEGIN {
  printf "bench: English typed key by key: %d fixes while typing in %d words, %.2f per 10,000 words (target: under 1)\n",
    fired, words, fired * 10000 / words }'
sed 's/^[0-9]*\t/bench:   fired in: /' build/auto_english_fired.txt
build/bin/type_kana_keys <"$sets/kana.txt" | grep . >build/auto_kana_keys.txt
kana_figures() {
  awk -v name="$1" '{ n++; if ($1 > 0 && $1 <= 10) soon++; if ($1 > 0) { came++; if ($2 == 1) same++ } }
    END { printf "bench: Japanese typed by kana, %s: the fix within 10 keys on %.2f%% of %d lines (target: at least 99%%); where it came, the manual fix'"'"'s result on %.2f%%\n",
      name, 100 * soon / n, n, 100 * same / came }'
}
build/bin/auto_probe --verify <build/auto_kana_keys.txt | kana_figures "Caps Lock off"
tr 'a-zA-Z' 'A-Za-z' <build/auto_kana_keys.txt | build/bin/auto_probe -c --verify | kana_figures "Caps Lock on"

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

echo "bench: keys into Mozc hosted by the IBus engine, against Mozc alone"
cmake --build build --parallel "$(nproc)" --target kanakeys-ibus-engine
scripts/hosted_bench.sh build | grep '^bench:'
