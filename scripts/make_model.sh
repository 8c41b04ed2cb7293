#!/usr/bin/env bash
# Rebuilds kana/key_span_model.bin, the key span detector's model, from the word
# lists, dictionaries and texts that Debian packages install (see make_model.py).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DKANAKEYS_FCITX5=ON -DKANAKEYS_IBUS=ON -DKANAKEYS_TESTS=ON -DKANAKEYS_BENCH=ON >/dev/null
cmake --build build --parallel 2 --target type_kana_keys
echo "model: counting; this reads some hundred MB"
/usr/bin/python3 scripts/make_model.py build/bin/type_kana_keys kana/key_span_model.bin
echo "model: wrote kana/key_span_model.bin ($(stat -c %s kana/key_span_model.bin) bytes)"
