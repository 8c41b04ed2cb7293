#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# folder and runs every test there, the window tests offscreen.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
build=build-sanitize
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
echo "sanitize: building in $build/"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DKANAKEYS_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"

echo "sanitize: running the tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The real fcitx5 cannot load an add-on built with the sanitizers, and the
# applications' own libraries trip them; the fix's in-process tests still run here.
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" -E '^(fcitx5_daemon|fcitx5_input_methods|fcitx5_apps|ibus_apps|ibus_hosted_mozc|gnome_apps|wayland_daemon)$'
