#!/usr/bin/env bash
# Builds the benchmarks in Release and prints each speed ratio the project promises,
# and at its end the fix's delay on screen in each application (scripts/delay_bench.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKANAKEYS_UI=ON \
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

# The filter as users run it: the installed binary, a whole process a run, reading a
# file on standard input and writing to /dev/null, side by side in one hyperfine run
# with the bare table-expansion filter in C and the filter of the previous release.
echo "bench: the filter as a whole process, against a bare table-expansion filter and the previous release"
cmake --build build --parallel "$(nproc)"
bench=build/bench
rm -rf "$bench/root"
DESTDIR="$PWD/$bench/root" cmake --install build --component app --strip >/dev/null
installed=$(find "$PWD/$bench/root" -path '*/bin/kanakeys-convert')
floor=$PWD/build/bin/table_filter

# The previous release's filter: the commit before the last speed work, built once
# from its own tree into build/bench/.
previous_commit=ad39f9d
previous=$PWD/$bench/previous-$previous_commit/kanakeys-convert
if [[ ! -x $previous ]]; then
  echo "bench: building the filter of $previous_commit"
  tree=$bench/previous-$previous_commit
  rm -rf "$tree" && mkdir -p "$tree/src"
  git archive "$previous_commit" | tar -x -C "$tree/src"
  # The options it does not know of are left unused, with a warning in the log.
  { cmake -S "$tree/src" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DKANAKEYS_UI=OFF -DKANAKEYS_FCITX5=OFF \
      -DKANAKEYS_IBUS=OFF -DKANAKEYS_BENCH=OFF &&
      cmake --build "$tree/build" --parallel "$(nproc)" --target kanakeys-convert; } >"$bench/previous.log" 2>&1 ||
    { cat "$bench/previous.log" >&2; exit 1; }
  strip -o "$previous" "$tree/build/bin/kanakeys-convert"
  rm -rf "$tree/src" "$tree/build"
fi

# Four sets of 100 MB, written once, from the held-out sets of scripts/quality.sh:
# Japanese typed by kana (readings of real sentences, about one key in ten a mark),
# random printable keys, mixed lines, and English and code with every tenth line a
# mixed one, as in chat logs and commit messages.
scripts/quality.sh test >/dev/null
sets=build/quality/test
data=$bench/data
mkdir -p "$data"
repeat_to_100mb() {
  /usr/bin/python3 -c 'import sys; d = sys.stdin.buffer.read(); sys.stdout.buffer.write(d * -(-100_000_000 // len(d)))'
}
[[ -s $data/typed.txt ]] || build/bin/type_kana_keys <"$sets/kana.txt" | grep . | repeat_to_100mb >"$data/typed.txt"
[[ -s $data/random.txt ]] || build/bin/random_key_lines 100000000 >"$data/random.txt"
[[ -s $data/mixed.txt ]] || repeat_to_100mb <"$sets/mixed.txt" >"$data/mixed.txt"
[[ -s $data/english.txt ]] ||
  awk -v mixed="$sets/mixed.txt" 'BEGIN { while ((getline line <mixed) > 0) m[n++] = line }
       { print } NR % 9 == 0 { print m[k++ % n] }' "$sets/english.txt" | repeat_to_100mb >"$data/english.txt"

# The output is the previous release's, byte for byte, plain and with --auto.
for set in typed random mixed english; do
  for options in "" "--auto"; do
    # shellcheck disable=SC2086
    cmp <("$previous" $options <"$data/$set.txt") <("$installed" $options <"$data/$set.txt") ||
      { echo "bench: the output on $set.txt ${options:+with $options }differs from $previous_commit's" >&2; exit 1; }
  done
done
echo "bench: the output on all four sets, plain and with --auto, is $previous_commit's byte for byte"

# Each set timed in one hyperfine run: ten runs of each command after two to warm up.
time_set() {
  local set=$1
  shift
  local commands=() name
  for name in floor previous installed; do
    commands+=(-n "$name" "${!name} <$data/$set.txt")
  done
  if [[ ${1:-} == --auto ]]; then
    commands+=(-n "previous --auto" "$previous --auto <$data/$set.txt")
    commands+=(-n "installed --auto" "$installed --auto <$data/$set.txt")
    commands+=(-n "installed --auto on one processor" "taskset -c $one_processor $installed --auto <$data/$set.txt")
  fi
  hyperfine --warmup 2 --runs 10 --style basic --export-json "$bench/$set.json" "${commands[@]}" \
    >"$bench/$set.log" 2>&1
}
# The ratio of two commands' mean times in one set's run, with its spread from the
# standard deviations of both.
report() {
  /usr/bin/python3 - "$@" <<'PY'
import json, math, sys
set_name, label = sys.argv[1], sys.argv[2]
runs = {r["command"]: r for r in json.load(open(f"build/bench/{set_name}.json"))["results"]}
times = ", ".join(f"{name} {r['mean'] * 1000:.0f} ± {r['stddev'] * 1000:.1f} ms" for name, r in runs.items())
print(f"bench: {label}: {times}")
for pair in sys.argv[3:]:
    a, b, what, target = pair.split("|")
    ra, rb = runs[a], runs[b]
    ratio = ra["mean"] / rb["mean"]
    spread = ratio * math.hypot(ra["stddev"] / ra["mean"], rb["stddev"] / rb["mean"])
    print(f"bench:   {a}: {ratio:.2f} ± {spread:.2f}x the time of {what} (target: {target})")
PY
}
floor_pair="installed|floor|the C floor|at most 1.5x"
previous_pair="installed|previous|the previous release ($previous_commit)|no more than 1x"
time_set typed
report typed "Japanese typed by kana, 100 MB" "$floor_pair" "$previous_pair"
time_set random
report random "random key lines, 100 MB" "$floor_pair" "$previous_pair"
echo "bench: --auto judges lines on $(( $(nproc) < 4 ? $(nproc) : 4 )) threads here (the processors it may use, at most 4)"
# The first processor this script may run on.
one_processor=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
auto_pairs=("installed --auto|installed|the plain filter|at most 3x"
  "installed --auto|previous --auto|the previous release's --auto|no more than 1x"
  "installed --auto on one processor|installed|the plain filter|none: for comparison, one thread")
time_set mixed --auto
report mixed "mixed lines, 100 MB" "$floor_pair" "$previous_pair" "${auto_pairs[@]}"
time_set english --auto
report english "English and code with every tenth line mixed, 100 MB" "${auto_pairs[@]}"

cmake --build build --parallel "$(nproc)" --target auto_fix_bench auto_probe type_kana_keys
echo "bench: the check of the fix while typing, after a key at the end of a run of English"
medians build/bin/auto_fix_bench | tee build/auto_fix_bench.txt
awk '$1 == "AutoFixCheckAfterKey/200" { printf "bench: %.0f ns a key on a run of 200 keys (target: under 2000 ns)\n", $2 }' \
  build/auto_fix_bench.txt
# Held-out text typed key by key through the check: English prose and code, where it
# must keep quiet, and Japanese readings typed by kana, Caps Lock off and on.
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
peak_kib=$(/usr/bin/time -f %M "$installed" <"$line" 2>&1 >/dev/null)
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

echo "bench: the fix's delay on screen in the applications, under fcitx5 and IBus (scripts/delay_bench.sh)"
cmake --build build --parallel "$(nproc)" --target fcitx5-kanakeys kanakeys-ibus-engine lineedit_probe
scripts/delay_bench.sh build
