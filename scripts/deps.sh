#!/usr/bin/env bash
# Installs the Debian packages of the groups named (app, fcitx5, ibus, deb, lint,
# test; every group when none is named) in scripts/packages.txt for this release
# that are not installed yet.
set -euo pipefail

list="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages.txt"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
groups=$(sed -n 's/^\[\(.*\)\]$/\1/p' "$list")
for group in "$@"; do
  if ! grep -qx -- "$group" <<<"$groups"; then
    echo "deps: no group '$group' in $list; there are:" $groups >&2
    exit 2
  fi
done
wanted=" ${*:-$groups} "
wanted=${wanted//$'\n'/ }

missing=()
group=
while read -r package releases; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  if [[ "$package" == \[*\] ]]; then
    group=${package:1:-1}
    continue
  fi
  [[ "$wanted" == *" $group "* ]] || continue
  # A line that names releases holds only on those.
  [[ -z "$releases" || " $releases " == *" $release "* ]] || continue
  # A package may be in more than one group.
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done <"$list"

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi
echo "deps: installing ${missing[*]}"

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "deps: missing packages and no sudo; as root, run:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

# Another apt run on the machine holds the lock for a while; wait for it to finish.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
"${as_root[@]}" "${apt_get[@]}" update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
