#!/usr/bin/env bash
# The add-on in the applications people type in most, under a real fcitx5 on X11:
# Chromium and Firefox (a textarea), a GTK 4 entry, xfce4-terminal (VTE, as GNOME
# Terminal has it) and Konsole. Types with no input method on, presses 変換, and
# reads the text back: from a text field through the clipboard, from a terminal
# from the line its shell read. Runs itself under Xvfb and a D-Bus session.
set -euo pipefail
build=$1
if [[ -z "${KANAKEYS_IN_SESSION:-}" ]]; then
  export KANAKEYS_IN_SESSION=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/fcitx5_session.sh"
start_fcitx5 "$build"
# The fix must hold this many times in a row in each application.
runs=${KANAKEYS_RUNS:-20}

xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &

# press STEP...: a step is "type:TEXT" or a key name for xdotool.
press() {
  local step
  for step in "$@"; do
    case $step in
      type:*) xdotool type --delay 40 "${step#type:}" ;;
      *) xdotool key "$step" ;;
    esac
    sleep 0.2
  done
  sleep 0.5
}

# find_window: waits up to a minute for a window of $class (its class or, failing
# that, its title) and sets $window to the last. A search stops at a BadWindow error
# when some other window goes away during it, as browsers' do as they start.
find_window() {
  window=
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --classname --class --name "$class" 2>/dev/null | tail -n 1) || true
    [[ -n $window ]] && return
    sleep 0.2
  done
  echo "no window of $class" >&2
  exit 1
}

# launch CLASS COMMAND...: starts an application and focuses its window, found by
# its class or, failing that, its title.
launch() {
  local class=$1
  shift
  "$@" >>"$work/apps.log" 2>&1 &
  find_window
  # Browsers map and drop windows of their own as they start.
  sleep 3
  find_window
  xdotool windowactivate --sync "$window"
  sleep 0.5
}

quit_app() {
  kill "$(jobs -p | tail -n 1)" 2>/dev/null || true
  sleep 1
}

# field STEP...: in the focused text field, presses the steps and prints the text,
# then empties the field.
field() {
  # xclip stays to serve the clipboard until the application takes it over.
  printf '' | xclip -selection clipboard >/dev/null 2>&1
  press "$@"
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  timeout 5 xclip -o -selection clipboard || true
  xdotool key Delete
  sleep 0.2
}

# line STEP...: in the focused terminal, presses the steps and Enter, and prints
# the line the shell read.
line() {
  local before
  before=$(wc -l <"$work/lines")
  press "$@" Return
  for _ in $(seq 30); do
    [[ $(wc -l <"$work/lines") -gt $before ]] && break
    sleep 0.1
  done
  tail -n 1 "$work/lines"
}

# again NAME EXPECTED COMMAND...: runs the command $runs times and checks each.
again() {
  local name=$1 expected=$2 wrong=0 got i
  shift 2
  for ((i = 1; i <= runs; i++)); do
    got=$("$@")
    if [[ "$got" != "$expected" ]]; then
      echo "FAILED: $name, run $i of $runs: expected '$expected', got '$got'"
      wrong=1
      failed=1
    fi
  done
  [[ $wrong -eq 1 ]] || echo "ok: $name, $runs runs"
}

fix=(type:"see the log, 3lt@s4" Henkan_Mode)
text_fields() {
  local app=$1 selection=$2
  # A browser may drop the first keys while its page is still settling: wait until
  # a word typed comes back whole.
  local i
  for i in 1 2 3 4 5; do
    [[ $(field type:"settled $i") == "settled $i" ]] && break
    sleep 1
  done
  again "$app: fix" "see the log, ありがとう" field "${fix[@]}"
  check "$app: undo" "3lt@s4" "$(field type:3lt@s4 Henkan_Mode Henkan_Mode)"
  check "$app: text after the cursor" "abc ありがとうxyz" \
    "$(field type:"abc xyz" Left Left Left type:3lt@s4 Henkan_Mode)"
  check "$app: selection" "$selection" \
    "$(field type:xx3lt@s4 shift+Left shift+Left shift+Left shift+Left shift+Left shift+Left Henkan_Mode)"
}

page=$work/page.html
echo '<!doctype html><meta charset="utf-8"><textarea autofocus style="width:90%;height:200px"></textarea>' >"$page"

launch chromium chromium --no-sandbox --user-data-dir="$work/chromium" --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --disable-gpu \
  --password-store=basic --app="file://$page"
xdotool mousemove --window "$window" 100 100 click 1
# Chromium keeps its text from input methods: a selection is left as it is.
text_fields chromium "xx3lt@s4"
quit_app

mkdir -p "$work/firefox"
cat >"$work/firefox/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
PREFS
launch firefox firefox-esr --no-remote --profile "$work/firefox" "file://$page"
xdotool mousemove --window "$window" 100 150 click 1
# Firefox tells input methods where the cursor is but not where the selection
# starts, so there too a selection is left as it is.
text_fields firefox "xx3lt@s4"
quit_app

launch gtk4probe "$here/gtk4_entry_probe.py" gtk4probe
text_fields gtk4 "xxありがとう"
quit_app

: >"$work/lines"
reader="while IFS= read -e -r line; do printf '%s\n' \"\$line\" >>'$work/lines'; done"
launch kanakeysvte xfce4-terminal --disable-server --title=kanakeysvte --dynamic-title-mode=none -x bash -c "$reader"
again "xfce4-terminal: fix" "see the log, ありがとう" line "${fix[@]}"
check "xfce4-terminal: undo" "3lt@s4" "$(line type:3lt@s4 Henkan_Mode Henkan_Mode)"
quit_app

launch konsole konsole --separate --nofork -e bash -c "$reader"
again "konsole: fix" "see the log, ありがとう" line "${fix[@]}"
check "konsole: undo" "3lt@s4" "$(line type:3lt@s4 Henkan_Mode Henkan_Mode)"
quit_app

finish
