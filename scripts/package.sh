#!/usr/bin/env bash
# Builds kanakeys_VERSION_amd64.deb in the project folder and checks it with lintian.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)"
echo "package: running cpack"
(cd build && cpack -G DEB)
deb=$(ls build/kanakeys_*_amd64.deb)
mv "$deb" .
deb=$(basename "$deb")
echo "package: checking $deb with lintian"
lintian --fail-on error "$deb"
echo "package: $deb"
