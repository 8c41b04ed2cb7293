#!/usr/bin/env bash
# Retakes docs/screenshot.png: the window under Xvfb with a window manager, after a
# conversion typed at the keyboard.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target kanakeys

# xfwm4 honours the window's Motif hints, so the title bar lacks minimize and maximize
# as on the common desktops; its own layout's shade button is left out, as they have none.
config=$(mktemp -d)
shot=$(mktemp --suffix=.png)
trap 'rm -rf "$config" "$shot"' EXIT
mkdir -p "$config/xfce4/xfwm4"
echo 'button_layout=O|HMC' >"$config/xfce4/xfwm4/xfwm4rc"

echo "screenshot: kanakeys under Xvfb and xfwm4"
xvfb-run -a -s "-screen 0 480x360x24 -dpi 96" bash -c '
  XDG_CONFIG_HOME=$2 xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
  sleep 2
  build/bin/kanakeys &
  sleep 2
  xdotool type --delay 30 "3lt@s4 byiaf"
  xdotool key Return
  sleep 0.5
  import -window root "$1"
  kill %2 %1' _ "$shot" "$config"
convert "$shot" -trim +repage docs/screenshot.png
echo "screenshot: docs/screenshot.png"
