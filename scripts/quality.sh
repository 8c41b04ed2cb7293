#!/usr/bin/env bash
# Measures the key span detector on held-out text: writes the sets of the given
# split (dev for tuning, test for the README) under build/quality/ once, and prints
# the three figures. Further arguments go to detect_quality (e.g. --show 20).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
split=${1:?usage: scripts/quality.sh dev|test [--show N]}
shift

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DKANAKEYS_FCITX5=ON -DKANAKEYS_IBUS=ON -DKANAKEYS_TESTS=ON -DKANAKEYS_BENCH=ON >/dev/null
cmake --build build --parallel 2 --target detect_quality
sets=build/quality/$split
if [[ ! -s $sets/kana.txt || ! -s $sets/english.txt ]]; then
  echo "quality: writing the $split sets in $sets/ from the installed manual pages and Python"
  /usr/bin/python3 scripts/quality_sets.py "$split" "$sets"
fi
build/bin/detect_quality "$sets/ascii.txt" "$sets/kana.txt" --write-mixed "$sets/mixed.txt" "$@"
