#!/usr/bin/env bash
# lost_keys.sh BUILD APP PACE [RUNS]: counts the keys an application loses as they are
# typed under fcitx5 on X11 (Xvfb, setxkbmap jp), with the input method off.
# APP is firefox, thunderbird, chromium or gtk3 (tests/gtk_probe.py); PACE is "type"
# (xdotool type --delay 25, as tests/apps_test.sh types) or "typist" (60 to 150 ms a
# key at random, each key let go only after the next is down). Each run empties the
# field, waits 0.3 s, types "see the log, 3lt@s4", presses 変換 0.2 s later (with
# LOST_KEYS_FIX=0, no key), waits until the text has stood still for a second (five at
# most) and compares it with the line, the run taken back to its keys where the add-on
# made it kana. LOST_KEYS_ADDON=0 runs fcitx5 without the add-on. Prints each run that
# lost or gained a key, then the count, and how many of the keys typed reached fcitx5
# as a release with no press (fcitx5's key_trace log). To compare with and without the add-on under
# the same load, run two at once, e.g.
#   scripts/lost_keys.sh build firefox type 40 & LOST_KEYS_ADDON=0 scripts/lost_keys.sh build firefox type 40
set -euo pipefail
build=$(cd "$1" && pwd) app=$2 pace=$3 runs=${4:-30}
if [[ -z ${LOST_KEYS_IN_SESSION:-} ]]; then
  export LOST_KEYS_IN_SESSION=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" "$@"
fi
tests=$(cd "$(dirname "$0")/../tests" && pwd)
source "$tests/fcitx5_session.sh"
line="see the log, 3lt@s4"
# The tests' fcitx5: Anthy there to turn on, the fix leaving it off.
work=$(mktemp -d)
trap stop_all EXIT
cmake --install "$build" --prefix "$work/usr" --component fcitx5 >/dev/null
profile_with anthy >"$work/profile"
mkdir -p "$work/home/.config/fcitx5/conf"
printf 'ActivateAfterFix=False\n' >"$work/home/.config/fcitx5/conf/kanakeys.conf"
# As tests/fcitx5_session.sh starts it, with or without the add-on.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cp "$work/profile" "$XDG_CONFIG_HOME/fcitx5/profile"
setxkbmap jp
multiarch=$(ls -d "$work"/usr/lib/*/fcitx5)
export FCITX_ADDON_DIRS=$multiarch:/usr/lib/${multiarch#"$work/usr/lib/"} XDG_DATA_DIRS=$work/usr/share:/usr/share
disable=notificationitem,kimpanel,clipboard
[[ ${LOST_KEYS_ADDON:-1} == 0 ]] && disable=$disable,kanakeys
im_log=$work/fcitx5.log
fcitx5 --verbose=key_trace=5 --disable=$disable >"$im_log" 2>&1 &
for _ in $(seq 100); do grep -q 'Loaded addon anthy' "$im_log" && break; sleep 0.1; done
sleep 1
export XMODIFIERS=@im=fcitx QT_IM_MODULE=fcitx GTK_IM_MODULE=fcitx LANG=C.UTF-8
xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
page=$work/page.html
echo '<!doctype html><meta charset="utf-8"><title>[]</title><textarea autofocus style="width:90%;height:90vh" oninput="document.title = `[${this.value}]`"></textarea>' >"$page"
case $app in
  firefox)
    mkdir -p "$work/firefox"
    sed -n '/^  cat >"\$work\/firefox\/user.js"/,/^PREFS/p' "$tests/apps_test.sh" | sed '1d;$d' >"$work/firefox/user.js"
    firefox-esr --no-remote --profile "$work/firefox" "file://$page" >/dev/null 2>&1 & class=firefox ;;
  chromium)
    chromium --no-sandbox --user-data-dir="$work/chromium" --no-first-run --disable-gpu \
      --password-store=basic --app="file://$page" >/dev/null 2>&1 & class=chromium ;;
  thunderbird)
    mkdir -p "$work/thunderbird"
    sed -n '/^  cat >"\$work\/thunderbird\/user.js"/,/^PREFS/p' "$tests/apps_test.sh" | sed '1d;$d' >"$work/thunderbird/user.js"
    env GNOME_ACCESSIBILITY=1 thunderbird --no-remote --profile "$work/thunderbird" \
      -compose "to=a@example.invalid,subject=kanakeys" >/dev/null 2>&1 & class="Write: kanakeys" ;;
  gtk3) "$tests/gtk_probe.py" gtk3entry --gtk3 --watch "$work/text" & class=gtk3entry ;;
  *) echo "unknown application $app" >&2; exit 2 ;;
esac
read_text() {
  case $app in
    firefox|chromium) local t; t=$(xdotool getwindowname "$window"); t=${t#*[}; printf '%s' "${t%]*}" ;;
    thunderbird) /usr/bin/python3 "$tests/atspi_text.py" Thunderbird 2>/dev/null | tr -d '\n' ;;
    gtk3) cat "$work/text" ;;
  esac
}
window=
for _ in 1 2; do  # browsers map windows of their own as they start
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --classname --class --name "$class" 2>/dev/null | tail -n 1) || true
    [[ -n $window ]] && break
    sleep 0.2
  done
  sleep 3
done
xdotool windowactivate --sync "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ $app == gtk3 ]] || xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT * 3 / 4)) click 1
sleep 1
# A fast typist's keys, through XTest.
typist() {
  /usr/bin/python3 - "$line" "$1" <<'PY'
import random, sys, time
from Xlib import X, XK, display
from Xlib.ext import xtest
d, rng = display.Display(), random.Random(int(sys.argv[2]))
names = {" ": "space", ",": "comma", "@": "at"}
codes = [d.keysym_to_keycode(XK.string_to_keysym(names.get(c, c))) for c in sys.argv[1]]
presses = [0.0]
for _ in codes[1:]:
    presses.append(presses[-1] + rng.uniform(0.060, 0.150))
events = []
for i, code in enumerate(codes):
    up = presses[i] + rng.uniform(0.040, 0.090) if i + 1 == len(codes) else presses[i + 1] + rng.uniform(0.010, 0.050)
    if i + 1 < len(codes) and codes[i + 1] == code:
        up = presses[i + 1] - 0.005  # the same key again: up before it goes down
    events += [(presses[i], X.KeyPress, code), (up, X.KeyRelease, code)]
start = time.monotonic()
for when, kind, code in sorted(events):
    time.sleep(max(0.0, start + when - time.monotonic()))
    xtest.fake_input(d, kind, code)
    d.sync()
PY
}
lost=0 spoilt=0
for ((i = 1; i <= runs; i++)); do
  xdotool key ctrl+a Delete
  sleep 0.3
  if [[ $pace == typist ]]; then typist "$i"; else xdotool type --delay 25 "$line"; fi
  if [[ ${LOST_KEYS_FIX:-1} == 1 ]]; then sleep 0.2; xdotool key Henkan_Mode; fi
  last=$(read_text) same=0
  for _ in $(seq 25); do
    sleep 0.2
    now=$(read_text)
    if [[ $now == "$last" ]]; then same=$((same + 1)); [[ $same -ge 5 ]] && break; else same=0 last=$now; fi
  done
  report=$(/usr/bin/python3 - "$line" "$now" <<'PY'
import difflib, sys
line, got = sys.argv[1], sys.argv[2]
if got.endswith("ありがとう"):
    got = got[:-5] + "3lt@s4"
lost, extra = [], []
for op, a1, a2, b1, b2 in difflib.SequenceMatcher(None, line, got, autojunk=False).get_opcodes():
    lost += [f"{line[k]!r}@{k}" for k in range(a1, a2) if op in ("delete", "replace")]
    extra += [repr(got[k]) for k in range(b1, b2) if op in ("insert", "replace")]
print(len(lost), " ".join(lost), ("extra " + " ".join(extra)) if extra else "")
PY
)
  if [[ $report != "0  " ]]; then
    echo "run $i: got '$now': lost ${report}"
    spoilt=$((spoilt + 1)) lost=$((lost + ${report%% *}))
  fi
done
# A press lost on its way to fcitx5 leaves its release alone in fcitx5's log.
orphans=$("$tests/key_trace.py" "$im_log" | wc -l)
echo "$app, $pace, add-on ${LOST_KEYS_ADDON:-1}, fix key ${LOST_KEYS_FIX:-1}: $runs runs, $spoilt with a key lost or gained, $lost keys lost; $orphans presses never reached fcitx5"
