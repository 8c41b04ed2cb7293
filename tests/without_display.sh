#!/usr/bin/env bash
# Without a display the window program still answers --help and --version, turns down
# a mistaken command line with the usage and status 2, and otherwise says in one line
# that it cannot open the display and exits with status 1.
set -uo pipefail
program=$1
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failed=0

# expect STATUS STDOUT STDERR ARGS...: STDOUT and STDERR are bash patterns.
expect() {
  local want_status=$1 want_out=$2 want_err=$3
  shift 3
  local status=0
  # Under a locale that is not UTF-8 Qt adds a warning of its own to stderr.
  env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$program" "$@" >"$out" 2>"$err" || status=$?
  if [[ $status -ne $want_status || "$(<"$out")" != $want_out || "$(<"$err")" != $want_err ]]; then
    echo "kanakeys $*: expected status $want_status; got status $status with"
    echo "--- stdout:"; cat "$out"
    echo "--- stderr:"; cat "$err"
    failed=1
  fi
}

usage="使い方: kanakeys *終了コード: 0 成功、1 ディスプレイを開けない・書き込みの失敗、2 使い方の誤り"
expect 0 "$usage" "" --help
expect 0 "kanakeys [0-9]*.[0-9]*.[0-9]*" "" --version
expect 0 "$usage" "" -platform xcb -style=fusion --help
expect 2 "" "kanakeys: 'maximised' は未知のオプションです。"$'\n'"$usage" --maximised
expect 2 "" "kanakeys: 余分な引数があります: 3lt@s4"$'\n'"$usage" -iconic 3lt@s4
expect 2 "" "kanakeys: '-display' の後の値が欠けています。"$'\n'"$usage" -display
expect 1 "" "kanakeys: no display to open: DISPLAY is not set"
expect 1 "" "kanakeys: no display to open: DISPLAY is not set" -iconic
expect 1 "" "kanakeys: cannot open the display :8765" --maximized -display :8765
if env -u DISPLAY "$program" --help >/dev/full 2>/dev/null; then
  echo "kanakeys --help >/dev/full: expected a write error"
  failed=1
fi
exit $failed
