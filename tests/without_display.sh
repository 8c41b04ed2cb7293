#!/usr/bin/env bash
# Without a display the window program says so in one line and exits with status 1.
set -uo pipefail
program=$1
status=0
said=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" 2>&1 >/dev/null) || status=$?
expected="kanakeys: no display to open: DISPLAY is not set"
if [[ $status -ne 1 || "$said" != "$expected" ]]; then
  echo "expected status 1 and '$expected'; got status $status and:"
  echo "$said"
  exit 1
fi
