#!/usr/bin/env bash
# Types 3lt@s4 with no input method on into a Qt line edit, a GTK entry and a
# terminal, under a real fcitx5 with the add-on installed, presses 変換, and checks
# what each application ends up with. Runs itself under Xvfb and a D-Bus session.
set -euo pipefail
build=$1
probe=$2

if [[ -z "${KANAKEYS_IN_SESSION:-}" ]]; then
  export KANAKEYS_IN_SESSION=1
  exec xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- "$0" "$@"
fi

source "$(dirname "$0")/fcitx5_session.sh"
start_fcitx5 "$build"

# A window to move the focus to and back.
xterm -geometry 20x2+400+400 -class kanakeyselsewhere &
elsewhere=$(timeout 20 xdotool search --sync --onlyvisible --class kanakeyselsewhere | head -n 1)

for client in qt gtk terminal; do
  case $client in
    qt) run=("$probe"); class=lineedit_probe ;;
    gtk) run=(yad --entry --title=probe --text=probe); class=yad ;;
    terminal) run=(terminal); class=kanakeysterm ;;
  esac
  check "$client: fix" "ありがとう" "$(try "$class" "type:3lt@s4 Henkan_Mode" "${run[@]}")"
  check "$client: fix and undo" "3lt@s4" "$(try "$class" "type:3lt@s4 Henkan_Mode Henkan_Mode" "${run[@]}")"
  check "$client: moved cursor" "3lt@s4" "$(try "$class" "type:3lt@s4 Left Henkan_Mode" "${run[@]}")"
  check "$client: focus change" "3lt@s4" "$(try "$class" "type:3lt@s4 refocus Henkan_Mode" "${run[@]}")"
  check "$client: English before the kana" "see the log, ありがとう" \
    "$(try "$class" "type:see space type:the space type:log, space type:3lt@s4 Henkan_Mode" "${run[@]}")"
done
select="type:xx3lt@s4 shift+Left shift+Left shift+Left shift+Left shift+Left shift+Left Henkan_Mode End"
check "qt: selection" "xxありがとう" "$(try lineedit_probe "$select" "$probe")"
# GTK 3 does not tell input methods where the selection is, so there the key leaves
# a selection as it is.
check "gtk: selection left alone" "xx3lt@s4" "$(try yad "$select" yad --entry --title=probe --text=probe)"
check "qt: password field" "3lt@s4" "$(try lineedit_probe "type:3lt@s4 Henkan_Mode" "$probe" --password)"

finish
