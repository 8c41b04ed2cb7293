#!/usr/bin/env bash
# Under X with a window manager (xfwm4 on Xvfb): -iconic starts the window minimized and
# leaves the focus with the window that had it, and --maximized asks to be maximized.
# Runs itself under Xvfb and a D-Bus session.
set -uo pipefail
program=$1
if [[ -z ${KANAKEYS_XVFB:-} ]]; then
  # xfwm4 reads its settings through xfconfd, which only a D-Bus session starts.
  KANAKEYS_XVFB=1 exec xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- "$0" "$@"
fi

# libxkbcommon-x11 hands strndup() keymap names without a terminating NUL, which is
# allowed but trips AddressSanitizer's strict string checks in the sanitizer run.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}
fi

pids=()
log=$(mktemp)
trap 'kill "${pids[@]}" 2>/dev/null; rm -f "$log"' EXIT
start() { "$@" >/dev/null 2>>"$log" & pids+=($!); }

# until DESCRIPTION COMMAND...: waits up to thirty seconds for COMMAND to succeed: a
# window can take ten to come up on a machine busy with builds and other tests.
until_true() {
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  echo "not seen within thirty seconds: $what"
  echo "--- what the programs said:"
  cat "$log"
  exit 1
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
active_is() { [[ "$(xdotool getactivewindow getwindowname 2>/dev/null)" == "$1" ]]; }
property_has() { xprop -name "$1" "$2" 2>/dev/null | grep -q -- "$3"; }

start xfwm4 --compositor=off --sm-client-disable
until_true "the window manager" wm_running

start "$program" -qwindowtitle first
until_true "the first window active" active_is first

start "$program" -qwindowtitle second -iconic
until_true "-iconic: WM_STATE Iconic" property_has second WM_STATE 'window state: Iconic'
# The window manager chooses the focus as it maps a window; give it time to go wrong.
sleep 1
until_true "-iconic: the focus still on the first window" active_is first

start "$program" -qwindowtitle third --maximized
until_true "--maximized: _NET_WM_STATE maximized" \
  property_has third _NET_WM_STATE '_NET_WM_STATE_MAXIMIZED_HORZ, _NET_WM_STATE_MAXIMIZED_VERT'
