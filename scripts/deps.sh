#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt for this release that are
# not installed yet.
set -euo pipefail

list="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages.txt"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
missing=()
while read -r package releases; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  # A line that names releases holds only on those.
  [[ -z "$releases" || " $releases " == *" $release "* ]] || continue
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
