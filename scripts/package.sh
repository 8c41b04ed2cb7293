#!/usr/bin/env bash
# Builds kanakeys_VERSION_amd64.deb, fcitx5-kanakeys_VERSION_amd64.deb and
# ibus-kanakeys_VERSION_amd64.deb in the project folder with one CPack run, and
# checks each with lintian.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
# The IBus component names the engine by its path once installed.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build --parallel "$(nproc)"
echo "package: running cpack"
rm -f build/*.deb
(cd build && cpack -G DEB)
for deb in build/*.deb; do
  mv "$deb" .
  deb=$(basename "$deb")
  echo "package: checking $deb with lintian"
  lintian --fail-on error "$deb"
  echo "package: $deb"
done
