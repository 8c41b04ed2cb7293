#!/usr/bin/env bash
# Retakes docs/screenshot.png: the window under Xvfb with a window manager, after a
# conversion typed at the keyboard.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target kanakeys

shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT
xvfb-run -a -s "-screen 0 480x360x24 -dpi 96" bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  build/bin/kanakeys &
  sleep 2
  xdotool type --delay 30 "3lt@s4 byiaf"
  xdotool key Return
  sleep 0.5
  import -window root "$1"
  kill %2 %1' _ "$shot"
convert "$shot" -trim +repage docs/screenshot.png
echo "screenshot: docs/screenshot.png"
