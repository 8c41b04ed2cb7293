#!/usr/bin/env bash
# Installs what the window program needs that is missing, builds it and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/deps.sh app
# A build folder of its own is made with the programs only; one that ./test.sh has
# made keeps its parts.
parts=()
[[ -f build/CMakeCache.txt ]] ||
  parts=(-DKANAKEYS_FCITX5=OFF -DKANAKEYS_IBUS=OFF -DKANAKEYS_TESTS=OFF -DKANAKEYS_BENCH=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${parts[@]}" >/dev/null
cmake --build build --parallel "$(nproc)" --target kanakeys kanakeys-convert
exec build/bin/kanakeys "$@"
