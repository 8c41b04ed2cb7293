#!/usr/bin/env bash
# In a root of its own, as root (scripts/fresh_root_test.sh): builds the source
# package and the three packages with scripts/package.sh (lintian included),
# installs them with apt, runs their tests in debian/tests against them, and
# removes them again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [[ $(id -u) -ne 0 ]]; then
  echo "debian-packages: installs packages, so runs as root in a root of its own" >&2
  exit 1
fi

scripts/package.sh
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
packages=(kanakeys fcitx5-kanakeys ibus-kanakeys)
debs=("${packages[@]/#/./}")
echo "debian-packages: installing ${packages[*]} with apt"
apt-get install -y --no-install-recommends "${debs[@]/%/_${version}_$arch.deb}"
for test in $(sed -n 's/^Tests: //p' debian/tests/control); do
  echo "debian-packages: debian/tests/$test"
  debian/tests/"$test"
done
echo "debian-packages: removing them"
apt-get remove -y --purge "${packages[@]}" >/dev/null
if [[ -e /var/cache/ibus/bus/registry ]] && ibus read-cache --system | grep -q kanakeys; then
  echo "debian-packages: the system's IBus cache still names the engine" >&2
  exit 1
fi
echo "debian-packages: passed"
