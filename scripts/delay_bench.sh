#!/usr/bin/env bash
# delay_bench.sh [BUILD]: how long a user waits between releasing 変換 and the
# application reporting the kana, in the applications of tests/apps_test.sh, under
# fcitx5 with the add-on and under ibus-daemon with the engine, each set-up in a
# session of its own (Xvfb and D-Bus), side by side. In each application, after one
# run to warm up, twenty times each: the fix, its undo (変換 again once the kana show)
# until the keys show again, and, with Anthy or Mozc set up, the fix whose keys the
# add-on or the engine types again into its composition until the application
# reports that composition. Each time runs from the key's release, sent here, to the
# application's own report (a probe's text or composition changed, a page's title,
# an editor's accessibility event, what a terminal sent its program), stamped as it
# came, both on the monotonic clock. Prints the median and the worst of each with its
# target, and keeps the table in BUILD/delay/table.md. Mozc does not run as root:
# there its sessions run as a user of their own, from this tree and build, which
# that user must be able to read.
#
# delay_bench.sh BUILD SESSION OUT: one session, its times added to OUT. A session is
# SETUP.GROUP: SETUP fcitx5 or ibus, or either with -anthy or -mozc, GROUP fields
# (the probes and the browsers) or editors (the editors and the terminals).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${KANAKEYS_DELAY_RUNS:-20}

if [[ $# -lt 3 ]]; then
  out=$build/delay
  rm -rf "$out" && mkdir -p "$out"
  sessions=${KANAKEYS_DELAY_SESSIONS:-fcitx5.fields fcitx5.editors ibus.fields ibus.editors fcitx5-anthy.fields
    fcitx5-mozc.fields ibus-anthy.fields ibus-mozc.fields}
  echo "bench: the fix's delay on screen, in" $sessions "side by side"
  cat /proc/loadavg >"$out/load-before"
  pids=()
  for session in $sessions; do
    as=()
    if [[ $session == *-mozc.* && $(id -u) -eq 0 ]]; then
      source "$here/tests/user_copy.sh"
      id "$user_copy_user" >/dev/null 2>&1 || useradd --system --user-group --no-create-home "$user_copy_user"
      touch "$out/$session".{tsv,notes} "$out/$session-im.log"
      chown "$user_copy_user" "$out/$session".{tsv,notes} "$out/$session-im.log"
      # The add-on is installed from the build, which lists what it installed there.
      install -m 666 /dev/null "$build/install_manifest_fcitx5.txt"
      as=(runuser -u "$user_copy_user" --)
    fi
    "${as[@]}" env KANAKEYS_KEEP_LOG="$out/$session-im.log" xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
      "$0" "$build" "$session" "$out/$session.tsv" >"$out/$session.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat /proc/loadavg >"$out/load-after"
  [[ $status -eq 0 ]] || echo "bench: a session failed; see $out/*.log" >&2
  /usr/bin/python3 "$here/bench/delay_table.py" "$out" "$(git -C "$here" rev-parse --short HEAD)"
  exit $status
fi

session=$2 results=$3
setup=${session%.*} group=${session#*.}
framework=${setup%-*} japanese=${setup#"$framework"}
japanese=${japanese#-}
tests=$here/tests
source "$tests/apps.sh"
if [[ $framework == ibus ]]; then
  source "$tests/ibus_session.sh"
  start_ibus "$build"
  # IBus's GTK 4 module on Debian 12 in the synchronous mode the README tells users of:
  # in its default mode keys typed quickly swap places.
  gtk4_env=()
  [[ $(. /etc/os-release && echo "$VERSION_ID") == 12 ]] && gtk4_env=(IBUS_ENABLE_SYNC_MODE=1)
  if [[ -n $japanese ]]; then
    engine_conf "JapaneseEngine=${japanese/mozc/mozc-jp}"
    pkill -P "$ibus_pid" -f kanakeys-ibus-engine || true
    use_engine kanakeys
  fi
else
  source "$tests/fcitx5_session.sh"
  # Anthy off as the session starts; with Anthy or Mozc set up the fix turns it on
  # and types the keys again into it, as the add-on's settings have it by default.
  settings=ActivateAfterFix=False
  [[ -n $japanese ]] && settings=
  start_fcitx5 "$build" "${japanese:-anthy}" "$settings"
  gtk4_env=()
fi
if [[ $japanese == mozc ]]; then
  # Kana typing (field 40 of Mozc's settings), and its server up before the first key.
  mkdir -p "$HOME/.config/mozc"
  printf '\x0a\x02\x08\x01\xc0\x02\x01' >"$HOME/.config/mozc/config1.db"
  /usr/lib/mozc/mozc_server >/dev/null 2>&1 &
fi
xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
log=$work/reports

page=$work/page.html
cat >"$page" <<'HTML'
<!doctype html><meta charset="utf-8"><title>[]{}</title>
<textarea autofocus style="width:90%;height:200px"></textarea>
<script>
const area = document.querySelector("textarea");
let composition = "";
const show = () => { document.title = "[" + area.value + "]{" + composition + "}"; };
area.addEventListener("input", show);
area.addEventListener("compositionupdate", (e) => { composition = e.data; show(); });
area.addEventListener("compositionend", () => { composition = ""; show(); });
</script>
HTML

# delay NAME KEY BEFORE AFTER...: KEY after BEFORE, typed, for each AFTER (key_delay.py).
delay() {
  /usr/bin/python3 "$here/bench/key_delay.py" "$log" "$im_log" "$setup $1" "${@:2}" >>"$results" && return 0
  echo "$setup $1: no report of the text wanted" >&2
  return 1
}

# Waits for the text to be reported empty after the keys that empty it.
emptied() {
  local _
  for _ in $(seq 200); do
    [[ $(tail -n 1 "$log" | cut -f 2-) == $'\t' ]] && return 0
    sleep 0.02
  done
  echo "$session: not emptied: $(tail -n 1 "$log")" >&2
}

# cases CLEAR...: the fix and its undo, or the fix into the composition, $runs times
# after one to warm up, the keys CLEAR emptying the text after each. With neither,
# a key typed too every other time, for the application's own time to report a key
# it gets straight from the keyboard. $capital: the application starts a sentence
# with a capital. Fails, having timed nothing, where the warm-up's fix never came,
# unless $last_try.
cases() {
  local i name status typed="${capital:-s}ee the log, 3lt@s4" fixed="${capital:-s}ee the log, ありがとう"
  for ((i = 0; i <= runs; i++)); do
    name=$app
    ((i > 0)) || name="warm-up $app"
    if [[ -n $japanese ]]; then
      xdotool type --delay 25 "see the log, i-yb@"
      status=0
      delay "$name composition" Henkan_Mode "see the log, i-yb@" $'see the log, \tにほんご' || status=1
      # The composition given up, the input method off.
      xdotool key Escape
      if [[ $framework == ibus ]]; then xdotool key Zenkaku_Hankaku; else fcitx5-remote -c; fi
    else
      xdotool type --delay 25 "$typed"
      status=0
      delay "$name" Henkan_Mode "$typed" "$fixed" "$typed" || status=1
      xdotool key "$@"
      if ((i % 2 == 0)); then
        emptied
        delay "$name key" x "" x || true
      fi
    fi
    xdotool key "$@"
    emptied
    ((i > 0 || status == 0)) || [[ -n ${last_try:-} ]] || return 1
  done
}

# KANAKEYS_DELAY_APPS: the applications to time, as named below; all by default.
wanted() { [[ -z ${KANAKEYS_DELAY_APPS:-} || " $KANAKEYS_DELAY_APPS " == *" $1 "* ]]; }

# timed NAME CLEAR OPEN...: an application opened by the command OPEN, timed with the
# keys CLEAR emptying its text. One that took no fix in its warm-up is started once
# more, and that is noted for the table.
timed() {
  wanted "$1" || return 0
  app=$1
  local clear=$2 last_try=
  shift 2
  while :; do
    : >"$log"
    "$@"
    # shellcheck disable=SC2086
    cases $clear && break
    [[ -n $last_try ]] && break
    echo "$setup $app took no fix in its warm-up, and was started again" >>"${results%.tsv}.notes"
    close_app
    last_try=1
  done
  close_app
}

close_app() {
  if [[ -n ${follower:-} ]]; then
    kill "$follower"
    wait "$follower" 2>/dev/null || true
    follower=
  fi
  quit_app
}

# followed OPEN FOLLOWER...: opens the application with the command OPEN and follows
# its reports from outside with the command FOLLOWER, WINDOW in it standing for the
# application's window.
followed() {
  $1
  local command=("${@:2}")
  /usr/bin/python3 "${command[@]/#WINDOW/$window}" "$log" &
  follower=$!
}

# terminal CLASS COMMAND...: a terminal running the line reader, which logs.
terminal() { launch "$1" "${@:2}" /usr/bin/python3 "$tests/tty_line.py" "$work/line" "$log"; }

open_editor() {
  launch gnome-text-editor env "${gtk4_env[@]}" gnome-text-editor --standalone --ignore-session --new-window
}
open_writer() {
  launch "LibreOffice" soffice --writer --norestore --nologo -env:UserInstallation="file://$work/libreoffice"
}

fields="ctrl+a Delete"
if [[ $group == fields ]]; then
  timed gtk3-entry "$fields" launch gtk3entry /usr/bin/python3 "$tests/gtk_probe.py" gtk3entry --gtk3 --log "$log"
  timed gtk4-entry "$fields" launch gtk4entry env "${gtk4_env[@]}" /usr/bin/python3 "$tests/gtk_probe.py" gtk4entry \
    --log "$log"
  timed qt-text-edit "$fields" launch lineedit_probe "$build/bin/lineedit_probe" --text-edit --log "$log"
  timed chromium "$fields" followed open_chromium "$here/bench/title_log.py" WINDOW
  timed firefox "$fields" followed open_firefox "$here/bench/title_log.py" WINDOW
  exit 0
fi
# The editors and the terminals, with no composition: accessibility has no event for
# one, and in a terminal it is the terminal's own to draw, its program seeing none.
export SAL_USE_VCLPLUGIN=gtk3
timed gnome-text-editor "$fields" followed open_editor "$here/bench/atspi_log.py" gnome-text-editor
capital=S timed writer "$fields" followed open_writer "$here/bench/atspi_log.py" soffice
if [[ $framework == fcitx5 ]]; then
  timed thunderbird "$fields" followed open_thunderbird "$here/bench/atspi_log.py" Thunderbird
fi
timed xterm Return terminal kanakeysxterm xterm -u8 -fa IPAGothic -fs 12 -class kanakeysxterm -e
timed xfce4-terminal Return terminal kanakeysvte xfce4-terminal --disable-server --title=kanakeysvte \
  --dynamic-title-mode=none -x
timed konsole Return terminal konsole konsole --separate --nofork -e
if [[ $framework == fcitx5 ]]; then
  timed kitty Return terminal kanakeyskitty env GLFW_IM_MODULE=ibus kitty --class kanakeyskitty \
    -o confirm_os_window_close=0
fi
