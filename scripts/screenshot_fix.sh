#!/usr/bin/env bash
# Retakes docs/fix.png: a GTK entry under Xvfb and xfwm4 right after the fix, with the
# kana in Anthy's composition (set to kana typing), converted and its candidates open.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DKANAKEYS_FCITX5=ON -DKANAKEYS_IBUS=ON -DKANAKEYS_TESTS=ON -DKANAKEYS_BENCH=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target fcitx5-kanakeys

if [[ -z "${KANAKEYS_IN_SESSION:-}" ]]; then
  echo "screenshot: a GTK entry with Anthy under Xvfb and xfwm4"
  export KANAKEYS_IN_SESSION=1
  exec xvfb-run -a -s "-screen 0 640x400x24 -dpi 96" dbus-run-session -- "$0" "$@"
fi

source tests/fcitx5_session.sh
work=$(mktemp -d)
trap stop_all EXIT
cmake --install build --prefix "$work/usr" --component fcitx5 >/dev/null
mkdir -p "$work/home/.config/fcitx5/conf" "$work/home/.config/xfce4/xfwm4"
printf '[General]\nTypingMethod=Kana\n' >"$work/home/.config/fcitx5/conf/anthy.conf"
echo 'button_layout=O|HMC' >"$work/home/.config/xfce4/xfwm4/xfwm4rc"
profile_with anthy >"$work/profile"
run_fcitx5 "$work/profile" ui
xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
sleep 2
yad --entry --title=メモ --text="今日のひとこと" --width=360 --posx=40 --posy=40 >/dev/null 2>&1 &
window=$(timeout 20 xdotool search --sync --onlyvisible --class yad | head -n 1)
xdotool windowactivate --sync "$window"
sleep 1
xdotool type --delay 60 "i-yb@"
xdotool key Henkan_Mode
sleep 0.5
# Anthy converts at the first Space, and lists the candidates at the second, on the
# next one; Up goes back to the first.
xdotool key space
sleep 0.5
xdotool key space
sleep 0.5
xdotool key Up
sleep 1
shot=$work/shot.png
import -window root "$shot"
convert "$shot" -crop 380x222+35+20 +repage docs/fix.png
echo "screenshot: docs/fix.png"
