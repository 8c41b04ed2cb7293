#!/usr/bin/env bash
# Builds the Debian source package from debian/ and from it kanakeys, fcitx5-kanakeys
# and ibus-kanakeys (VERSION_ARCH.deb) with dpkg-buildpackage, in a copy of the tree
# (what git tracks, with its changes, and new files it does not ignore), checks them
# with lintian, and leaves them all in the project folder.
#   --only fcitx5|ibus  builds kanakeys and that front-end's package only, with only
#                       what building those needs
#   --no-lintian        leaves lintian out (and uninstalled)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

usage() {
  echo "usage: scripts/package.sh [--only fcitx5|ibus] [--no-lintian]" >&2
  exit 2
}
groups=(app fcitx5 ibus deb lint)
profiles=()
lint=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --only)
      case ${2:-} in
        fcitx5) groups=(app fcitx5 deb lint) profiles=(pkg.kanakeys.noibus) ;;
        ibus) groups=(app ibus deb lint) profiles=(pkg.kanakeys.nofcitx5) ;;
        *) usage ;;
      esac
      shift 2 ;;
    --no-lintian) lint=0; shift ;;
    *) usage ;;
  esac
done
[[ $lint -eq 1 ]] || groups=("${groups[@]/lint}")

scripts/deps.sh ${groups[*]}
# The debug symbols go in no package of their own.
export DEB_BUILD_OPTIONS="noautodbgsym ${DEB_BUILD_OPTIONS:-}"
version=$(dpkg-parsechangelog -S Version)
work=build/deb
rm -rf "$work"
mkdir -p "$work/kanakeys-$version"
echo "package: copying the tree to $work/kanakeys-$version"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -C "$work/kanakeys-$version" -xf -
else
  tar --exclude=./build --exclude='./build-*' --exclude='./*.deb' -cf - . |
    tar -C "$work/kanakeys-$version" -xf -
fi

echo "package: running dpkg-buildpackage${profiles:+ with the profile ${profiles[*]}}"
(cd "$work/kanakeys-$version" &&
  dpkg-buildpackage -us -uc -J"$(nproc)" ${profiles:+-P"${profiles[*]}"})
changes=$work/kanakeys_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
if [[ $lint -eq 1 ]]; then
  echo "package: checking them with lintian"
  lintian --pedantic --fail-on error,warning "$changes"
fi
for file in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$changes") \
    "$(basename "$changes")"; do
  mv -f "$work/$file" .
  echo "package: $file"
done
