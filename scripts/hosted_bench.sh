#!/usr/bin/env bash
# hosted_bench.sh [BUILD]: 200 keys typed into Mozc hosted by the IBus engine, against
# the same into Mozc as IBus's own engine, from the same client: the ratio and the
# time a key. Mozc does not run as root: there it runs as a user of its own.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
if [[ $(id -u) -eq 0 ]]; then
  source "$here/tests/user_copy.sh"
  user_copy "$build"
  mkdir -p "$copy/scripts" "$copy/bench"
  cp "$0" "$copy/scripts/"
  cp "$here/bench/hosted_keys.py" "$copy/bench/"
  as_user "$copy/scripts/hosted_bench.sh" "$copy/build"
fi
if [[ -z ${KANAKEYS_IN_SESSION:-} ]]; then
  export KANAKEYS_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
  GSETTINGS_BACKEND=memory IBUS_COMPONENT_PATH=$build/ibus/build-component:/usr/share/ibus/component
mkdir -p "$XDG_CONFIG_HOME/mozc" "$XDG_CONFIG_HOME/kanakeys"
printf '\x0a\x02\x08\x01\xc0\x02\x01' >"$XDG_CONFIG_HOME/mozc/config1.db"   # kana typing
printf '[Fix]\nJapaneseEngine=mozc-jp\n' >"$XDG_CONFIG_HOME/kanakeys/ibus.conf"
PATH=/usr/bin:$PATH ibus-daemon --panel=disable --emoji-extension=disable >"$work/ibus.log" 2>&1 &
for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
alone=$(/usr/bin/python3 "$here/bench/hosted_keys.py" mozc-jp)
hosted=$(/usr/bin/python3 "$here/bench/hosted_keys.py" kanakeys)
awk -v alone="$alone" -v hosted="$hosted" 'BEGIN {
  printf "bench: 200 keys into Mozc: %.1f ms hosted, %.1f ms alone: %.2fx (target: at most 1.3x), %.2f ms a key hosted (target: under 2 ms)\n",
    hosted, alone, hosted / alone, hosted / 200 }'
