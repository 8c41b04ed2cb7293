#!/usr/bin/env bash
# Retakes docs/ibus-setup.png: the IBus engine's preferences window under Xvfb with a
# window manager, over GSettings' memory backend (the defaults) and this build's schema.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
# A build left by ./run.sh has the engine off.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKANAKEYS_UI=ON -DKANAKEYS_IBUS=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target kanakeys-ibus-setup ibus_schema

config=$(mktemp -d)
shot=$(mktemp --suffix=.png)
trap 'rm -rf "$config" "$shot"' EXIT
mkdir -p "$config/xfce4/xfwm4"
echo 'button_layout=O|HMC' >"$config/xfce4/xfwm4/xfwm4rc"

echo "screenshot: kanakeys-ibus-setup under Xvfb and xfwm4"
GSETTINGS_BACKEND=memory GSETTINGS_SCHEMA_DIR=build/ibus/schemas \
xvfb-run -a -s "-screen 0 1000x700x24 -dpi 96" bash -c '
  XDG_CONFIG_HOME=$2 xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
  sleep 2
  build/bin/kanakeys-ibus-setup &
  sleep 2
  import -window root "$1"
  kill $(jobs -p) 2>/dev/null || true' _ "$shot" "$config"
convert "$shot" -trim +repage docs/ibus-setup.png
echo "screenshot: docs/ibus-setup.png"
