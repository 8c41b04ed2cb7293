#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/deps.sh
echo "test: configuring and building in build/"
# Every part, whatever ./run.sh left in the build folder.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DKANAKEYS_FCITX5=ON -DKANAKEYS_IBUS=ON -DKANAKEYS_TESTS=ON -DKANAKEYS_BENCH=ON
cmake --build build --parallel "$(nproc)"
echo "test: running the tests"
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
