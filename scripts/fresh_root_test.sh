#!/usr/bin/env bash
# Makes a minimal Debian root of the given release, copies the committed tree into it
# and runs ./test.sh there (or the command given) as root with a clean environment,
# as a new user would on a bare machine. The root has every group of
# scripts/packages.txt installed before the command runs, or the groups that
# KANAKEYS_ROOT_DEPS names (as "app fcitx5"; "none" for none). The command runs
# with loopback only, or with the machine's network where KANAKEYS_ROOT_NET is set
# (for a command that installs packages itself).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case ${1:-} in
  12 | bookworm) release=bookworm ;;
  13 | trixie) release=trixie ;;
  *) echo "usage: scripts/fresh_root_test.sh bookworm|trixie|12|13 [COMMAND...]" >&2; exit 2 ;;
esac
shift
[[ $# -gt 0 ]] || set -- ./test.sh
if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-root: debootstrap, chroot and mount need root" >&2
  exit 1
fi
scripts/deps.sh

# The unpacked root and apt's downloads are kept per release, so later runs fetch
# only what changed.
cache=${KANAKEYS_ROOT_CACHE:-/var/cache/kanakeys/roots}
tarball=$cache/$release-minbase.tar
debs=$cache/$release-debs
mkdir -p "$debs/partial"
# Runs of one release share apt's download folder, and apt gives up on its lock there
# at once instead of waiting.
exec 9>"$cache/$release.lock"
if ! flock -n 9; then
  echo "fresh-root: waiting for another $release run to finish with $cache"
  flock 9
fi
# The Debian archive this machine already uses.
mirror=${KANAKEYS_MIRROR:-$({ grep -shoE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' \
  /etc/apt/sources.list /etc/apt/sources.list.d/* || true; } | awk '{print $2}' | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}

root=$(mktemp -d "${TMPDIR:-/var/tmp}/kanakeys-$release.XXXXXX")
# The mounts live in their own namespace and are gone when it ends, so only the
# folder is left to remove.
leave() {
  if [[ -n ${KANAKEYS_KEEP_ROOT:-} ]]; then
    echo "fresh-root: after ${SECONDS}s, keeping $root for a look (KANAKEYS_KEEP_ROOT)"
  else
    echo "fresh-root: after ${SECONDS}s, removing $root"
    rm -rf --one-file-system "$root"
  fi
}
trap leave EXIT
trap 'exit 130' INT TERM

# A root older than a month is made again, so the base stays close to what a new
# machine gets.
if [[ -n $(find "$tarball" -mtime -30 -size +1k 2>/dev/null) ]]; then
  echo "fresh-root: unpacking the cached $release root $tarball"
  tar -C "$root" -xf "$tarball"
else
  echo "fresh-root: making a minimal $release root from $mirror"
  debootstrap --variant=minbase "$release" "$root" "$mirror"
  echo "fresh-root: keeping it as $tarball"
  tar -C "$root" -cf "$tarball.$$" . && mv "$tarball.$$" "$tarball"
fi

# mktemp made it 0700, which shuts out apt's and man-db's own users.
chmod 755 "$root"
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $release main
deb $mirror $release-updates main
deb $mirror-security $release-security main
SOURCES
# A link there would point into this machine's own /run.
rm -f "$root/etc/resolv.conf"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No services start inside a chroot, as in any build root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
echo "fresh-root: copying the committed tree ($(git rev-parse --short HEAD)) to /root/kanakeys"
mkdir "$root/root/kanakeys"
git archive HEAD | tar -C "$root/root/kanakeys" -xf -

echo "fresh-root: running '$*' in the $release root"
# A PID namespace of its own: whatever the tests leave running ends with it.
unshare --mount --pid --fork --propagation private bash -euo pipefail -c '
  root=$1 debs=$2 groups=$3 net=$4
  shift 4
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount --bind "$debs" "$root/var/cache/apt/archives"
  isolate=()
  in_root() {
    "${isolate[@]}" chroot "$root" /usr/bin/env -i \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
  }
  # The packages first, while the root reaches the archive. The command then has a
  # network of its own with loopback only: X displays and D-Bus buses listen on
  # abstract sockets, which a network namespace keeps apart, so roots run side by side
  # and beside the displays of this machine.
  status=0
  if [[ $groups != none ]]; then
    in_root bash -c "cd /root/kanakeys && scripts/deps.sh $groups" || status=$?
  fi
  [[ -n $net ]] || isolate=(unshare --net sh -c "ip link set lo up && exec \"\$@\"" isolate)
  [[ $status -ne 0 ]] || in_root bash -c "cd /root/kanakeys && exec \"\$@\"" run "$@" || status=$?
  isolate=()
  # Drops downloads that the archive no longer has, so the cache does not grow forever.
  in_root apt-get -qq -o DPkg::Lock::Timeout=600 autoclean || true
  exit $status
' fresh-root "$root" "$debs" "${KANAKEYS_ROOT_DEPS:-}" "${KANAKEYS_ROOT_NET:-}" "$@"
echo "fresh-root: '$*' passed in the $release root"
