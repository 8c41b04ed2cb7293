#!/usr/bin/env bash
# Builds the benchmarks in Release and prints each speed ratio the project promises.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target convert_bench

# median real time of each benchmark, by name
medians() {
  "$1" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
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
