#!/usr/bin/env bash
# gnome_test.sh BUILD XWAYLAND_PRELOAD: the engine under a real GNOME Shell on
# Wayland, headless (43 on Debian 12, 48 on 13), where every Wayland client reaches
# IBus through the shell's own input context: GTK 3 and GTK 4 entries and a VTE
# terminal (xfce4-terminal) on Wayland, a GTK 3 entry under Xwayland, and Chromium
# on Wayland. The user has one input source, the engine, which hosts Mozc (kana
# typing, direct input as it starts) in the GTK entries on Wayland and Chromium,
# and Anthy (kana typing) in the rest; KANAKEYS_HOSTED names one for all. Keys go
# through mutter's remote desktop interface; each text is read from what the
# application writes, with no key pressed and the focus left alone, until it comes
# right or stands (settle.sh). A session whose shell comes up without its IBus
# input context (GNOME Shell 48 now and then, on busy cores) is started again. The
# compositor does not run as root: as root, everything runs as a user of the test's
# own, and only what runs with the test's runtime folder is stopped at the end.
set -euo pipefail
build=$(cd "$1" && pwd)
preload=$2
here=$(cd "$(dirname "$0")" && pwd)
# The fix must hold this many times in a row in each application.
runs=${KANAKEYS_RUNS:-20}
# Applications and groups of cases to try, as their names below; all by default.
only=${KANAKEYS_APPS:-gtk3 gtk4 autofix x11 vte chromium keys}
# Starts of the session to try, where the shell comes up without its input context.
attempts=${KANAKEYS_SESSION_ATTEMPTS:-4}
# Xwayland's display, away from other tests' X servers.
display=${KANAKEYS_XWAYLAND_DISPLAY:-300}

user=kkgnome
if [[ $(id -u) -eq 0 ]]; then
  id "$user" >/dev/null 2>&1 || useradd --system --user-group --no-create-home "$user"
  as_user=(runuser -u "$user" --)
else
  user=$(id -un)
  as_user=()
fi

work=$(mktemp -d /tmp/kanakeys-gnome.XXXXXX)
run=$work/run
source "$here/check.sh"
source "$here/settle.sh"

# The processes of this test: the user's that have its runtime folder, which the
# ones the shell and D-Bus start inherit, even those that leave their parent.
ours() {
  local pid
  for pid in $(ps -u "$user" -o pid=); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$run" && echo "$pid"
  done
  return 0
}

stop_session() {
  local pid n
  exec 7>&- 8<&-
  for pid in $(ours); do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    [[ -z $(ours) ]] && break
    sleep 0.1
  done
  for pid in $(ours); do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # An Xwayland killed leaves its lock and socket; only ours, whose process is gone.
  for n in "$display" $((display + 1)); do
    if [[ -f /tmp/.X$n-lock ]] && grep -q "$user" <(stat -c %U "/tmp/.X$n-lock") \
      && ! kill -0 "$(tr -d ' ' <"/tmp/.X$n-lock")" 2>/dev/null; then
      rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    fi
  done
}

stop_all() {
  stop_session
  # KANAKEYS_KEEP_LOG=FOLDER keeps the shell's and the engine's logs there.
  [[ -n ${KANAKEYS_KEEP_LOG:-} ]] && mkdir -p "$KANAKEYS_KEEP_LOG" && cp "$work"/*.log "$KANAKEYS_KEEP_LOG"/
  rm -rf "$work"
}
trap stop_all EXIT

# The engine, its component and the extension as a package installs them, the engine
# started through a script that keeps its log. The probes are copied where the user
# can read them.
cmake --install "$build" --prefix "$work/usr" --component ibus >/dev/null
# The engine's settings schema, compiled as the package has it compiled.
glib-compile-schemas "$work/usr/share/glib-2.0/schemas"
engine=$(ls "$work"/usr/lib/ibus-kanakeys/kanakeys-ibus-engine)
mkdir -p "$work/component" "$work/bin" "$work/home" "$run"
cat >"$work/bin/engine" <<SCRIPT
#!/bin/sh
exec "$engine" "\$@" >>"$work/engine.log" 2>&1
SCRIPT
chmod +x "$work/bin/engine"
sed "s|<exec>[^ ]*|<exec>$work/bin/engine|" "$work/usr/share/ibus/component/kanakeys.xml" \
  >"$work/component/kanakeys.xml"
cp "$here/gtk_probe.py" "$here/tty_line.py" "$here/gnome_keys.py" "$preload" "$work/bin/"
preload=$work/bin/$(basename "$preload")
cat >"$work/page.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>kanakeys</title>
<input id="text" autofocus style="width:90%">
<script>
const text = document.getElementById('text');
text.addEventListener('input', () => console.log('TEXT:[' + text.value + ']'));
</script>
HTML
# Mozc types kana, and starts in direct input. The engine to host is named in the
# engine's settings file, which it moves over into GSettings as it starts.
hosted=${KANAKEYS_HOSTED:-mozc-jp}
mkdir -p "$work/home/.config/mozc" "$work/home/.config/kanakeys"
printf '\x0a\x02\x08\x01\xc0\x02\x01' >"$work/home/.config/mozc/config1.db"
printf '[Fix]\nJapaneseEngine=%s\n' "$hosted" >"$work/home/.config/kanakeys/ibus.conf"
touch "$work/engine.log" "$work/shell.log" "$work/apps.log" "$work/out.log"
chown -R "$user": "$work"
chmod 700 "$run"
# Xwayland's sockets go here; mutter refuses a folder that is not the system's.
if [[ ! -d /tmp/.X11-unix ]]; then
  mkdir -m 1777 /tmp/.X11-unix
fi

wayland=kanakeys-gnome
session_env=(HOME="$work/home" USER="$user" LOGNAME="$user" LANG=C.UTF-8
  PATH=/usr/bin:/bin:/usr/sbin:/sbin XDG_RUNTIME_DIR="$run"
  XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
  XDG_DATA_HOME="$work/home/.local/share" XDG_DATA_DIRS="$work/usr/share:/usr/share"
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
  DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system-bus"
  GSETTINGS_BACKEND=dconf NO_AT_BRIDGE=1 IBUS_COMPONENT_PATH="$work/component:/usr/share/ibus/component"
  G_MESSAGES_DEBUG=kanakeys)
# as COMMAND...: runs it as the user, in the session's environment and nothing else.
as() { "${as_user[@]}" env -i "${session_env[@]}" "$@"; }
# client COMMAND...: the same, for a client of the shell's displays.
client() {
  as env WAYLAND_DISPLAY="$wayland" DISPLAY=":$xdisplay" XAUTHORITY="$xauthority" "$@"
}

sources="[('ibus', 'kanakeys')]"
# start_session: a bus that stands in for the system's (the shell dies without one
# where it finds no logind), the session's bus, the input sources, the shell and the
# keys' session. Fails where the shell does not come up with Xwayland and the engine.
start_session() {
  local i processes ready=0 answer
  as dbus-daemon --session --nofork --address="unix:path=$run/system-bus" >>"$work/shell.log" 2>&1 &
  as dbus-daemon --session --nofork --address="unix:path=$run/bus" >>"$work/shell.log" 2>&1 &
  for _ in $(seq 50); do
    [[ -S $run/bus && -S $run/system-bus ]] && break
    sleep 0.1
  done
  as gsettings set org.gnome.desktop.input-sources sources "$sources"
  as gsettings set org.gnome.desktop.input-sources mru-sources "$sources"
  as gsettings set org.gnome.desktop.input-sources xkb-options "[]"
  as gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'"
  as gsettings set org.gnome.desktop.interface enable-animations false
  as gsettings set org.freedesktop.ibus.engine.anthy.common typing-method 1
  as env LD_PRELOAD="$preload" KANAKEYS_XWAYLAND_DISPLAY="$display" \
    gnome-shell --headless --wayland --wayland-display="$wayland" --virtual-monitor 1280x800 \
    >>"$work/shell.log" 2>&1 &

  # Ready once Xwayland is up, the shell has started ibus-daemon again for it (with
  # --xim) and the engine is the first input source's for a second on end. GNOME Shell
  # 48 starts the two daemons at once and both stay; the engine seen at first can be
  # the one daemon's a moment before clients are sent to the other.
  xdisplay='' xauthority=''
  for i in $(seq 180); do
    processes=$(ps -u "$user" -o args=) || true
    read -r xdisplay xauthority < <(awk \
      '$1 ~ /Xwayland$/ { for (i = 1; i <= NF; i++) if ($i == "-auth") print substr($2, 2), $(i + 1) }' \
      <<<"$processes" | head -n 1) || true
    if [[ -n $xdisplay ]] && grep -q '^ibus-daemon .*--xim' <<<"$processes" \
      && [[ $(client ibus engine 2>/dev/null) == kanakeys ]]; then
      ((++ready < 3)) || break
    else
      ready=0
    fi
    # The shell may lose IBus as it starts it again for Xwayland, and then sets no
    # engine (1 start in 8 on GNOME Shell 48); sources written anew have it set the
    # first again.
    if ((i % 30 == 0)) && [[ -n $xdisplay ]]; then
      echo "no engine after $((i / 2)) s: the input sources written again"
      as gsettings set org.gnome.desktop.input-sources sources "[('xkb', 'jp')]"
      sleep 1
      as gsettings set org.gnome.desktop.input-sources sources "$sources"
    fi
    sleep 0.5
  done
  if ((ready < 3)); then
    echo "GNOME Shell did not come up with Xwayland and the engine"
    tail -30 "$work/shell.log"
    return 1
  fi
  sleep 2
  # With the two daemons started a moment apart, the shell's IBus connection can be
  # made twice over (seen on GNOME Shell 48 with busy cores, about 1 start in 10: it
  # says so as it watches IBus's signals and exports its panel a second time). Its
  # input context then goes on the wrong connection, and the daemon drops it a
  # moment later, whereupon no key reaches a Wayland client ("Error processing key
  # on IM ... Object does not exist"); only a new connection makes another.
  if grep -q "ibus_bus_watch_ibus_signal: assertion\|already exported for the interface org.freedesktop.IBus.Service at /org/freedesktop/IBus/Panel" \
    "$work/shell.log"; then
    echo "GNOME Shell connected to IBus twice over as it started"
    return 1
  fi

  # The keys, one session for all, through two pipes that the subshells below share.
  rm -f "$work/keys.in" "$work/keys.out"
  mkfifo "$work/keys.in" "$work/keys.out"
  chown "$user": "$work/keys.in" "$work/keys.out"
  client /usr/bin/python3 "$work/bin/gnome_keys.py" <"$work/keys.in" >"$work/keys.out" 2>>"$work/apps.log" &
  exec 7>"$work/keys.in" 8<"$work/keys.out"
  read -r -t 20 answer <&8 || true
  [[ ${answer:-} == ready ]] || { echo "no remote desktop session: ${answer:-}"; tail "$work/apps.log"; return 1; }
  # The shell starts in the overview.
  keys key Escape Escape
  sleep 0.5
}

keys() {
  local answer
  echo "$*" >&7
  read -r -t 20 answer <&8 || true
  [[ ${answer:-} == ok ]] || echo "keys: ${answer:-no answer}" >&2
}

wanted() { [[ " $only " == *" $1 "* ]]; }

# hosted_on: whether the hosted engine is on, as the engine last logged its mode.
hosted_on() {
  grep -o 'the Japanese engine [^ ]* is o[nf]*' "$work/engine.log" | tail -n 1 | grep -q ' on$'
}

# press STEP...: a step is "type:TEXT", "pause" (half a second), "on" or "off"
# (Zenkaku_Hankaku where the hosted engine is not so already, so that a case that
# failed leaves the next one as it should start), or key names. The client
# reports its text a few milliseconds after each key, before the next.
press() {
  local step
  for step in "$@"; do
    case $step in
      type:*) keys type "${step#type:}" ;;
      pause) sleep 0.5 ;;
      on) hosted_on || keys key Zenkaku_Hankaku ;;
      off) ! hosted_on || keys key Zenkaku_Hankaku ;;
      *) keys key "$step" ;;
    esac
    sleep 0.15
  done
}

# The focus-ins the engine has had from a client; the daemon's own context, which it
# focuses where no client has the focus, is none.
focus_ins() { grep -v 'focus in from fake$' "$work/engine.log" | grep -c 'focus in from' || true; }

# activate_x11 NAME: activates the X11 window of that name, as a click on it would;
# GNOME Shell 43 now and then maps an X11 window without the focus (saying that its
# user time is later than the server's), and no key reaches it.
activate_x11() {
  local window active
  window=$(client xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
  active=$(client xdotool getactivewindow 2>/dev/null) || true
  echo "note: no focus from the X11 client $1 yet (its window '$window', the active one '$active'): activated"
  [[ -z $window ]] || client xdotool windowactivate "$window" 2>/dev/null || true
}

# launch WATCHED COMMAND...: starts a client that writes its text to the file WATCHED
# (its output, for -), and waits for it to show and for the engine to have its focus,
# for a minute at most. An X11 client's window, named $x11_window, is activated every
# two seconds until the engine has the client's focus.
launch() {
  local watched=$1 seen i
  shift
  seen=$(focus_ins)
  if [[ $watched == - ]]; then
    watched=$work/out.log
    : >"$watched"
  else
    rm -f "$watched"
  fi
  client "$@" >"$work/out.log" 2>&1 &
  app=$!
  for i in $(seq 300); do
    [[ -e $watched ]] && (($(focus_ins) > seen)) && break
    [[ -n ${x11_window:-} ]] && ((i % 10 == 0)) && activate_x11 "$x11_window"
    sleep 0.2
  done
  sleep 1
}

quit_app() {
  local pid
  # The client runs under runuser as the user: end the user's process.
  for pid in $(ps -u "$user" -o pid=,args= | awk -v file="$1" 'index($0, file) { print $1 }'); do
    kill "$pid" 2>/dev/null || true
  done
  wait "$app" 2>/dev/null || true
  sleep 0.5
}

read_file() { cat "$work/text"; }
read_page() {
  # The page logs its text on every change; Chromium passes that to its standard error.
  grep -o 'TEXT:\[[^"]*\]"' "$work/out.log" | tail -n 1 | sed 's/^TEXT:\[//; s/\]"$//'
}

# field STEP...: in the focused text field, presses the steps, prints the text as it
# settles, then empties the field.
field() {
  press "$@"
  settled "$read_text"
  keys key ctrl+a Delete
  emptied "$read_text"
}

# shows TEXT: whether the focused field shows the text within five seconds; what it
# showed last is in $shown.
shows() {
  for _ in $(seq 50); do
    shown=$("$read_text")
    [[ $shown == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

# settles: a client may drop the first keys while it is still settling: types a word
# until the field shows it whole, waiting each time for the field to show it, a
# minute at most in all. Gives up at once where the shell says that it had no input
# context for a key.
settles() {
  local i got
  for i in 1 2 3 4 5 6; do
    keys type "settled $i"
    shows "settled $i" && got=1 || got=0
    keys key ctrl+a Delete
    shows "" || true
    ((got)) && return 0
    grep -q 'Error processing key on IM' "$work/shell.log" && return 1
  done
  return 1
}

# hosting ENGINE: has the engine host ENGINE from here on (unless KANAKEYS_HOSTED
# names one for all), and waits until it knows that engine's input mode.
hosting() {
  local engine=${KANAKEYS_HOSTED:-$1} seen
  [[ $engine == "$hosted" ]] && return 0
  seen=$(grep -c "the Japanese engine $engine is" "$work/engine.log" || true)
  as gsettings set org.kanakeys.ibus japanese-engine "'$engine'"
  for _ in $(seq 150); do
    (($(grep -c "the Japanese engine $engine is" "$work/engine.log" || true) > seen)) && break
    sleep 0.1
  done
  hosted=$engine
}

# The fix puts the kana into the composition, Space converts them and Return
# commits them; Zenkaku_Hankaku turns it off again.
fix=(type:"see the log, i-yb@" Henkan space Return off)
left6=(shift+Left shift+Left shift+Left shift+Left shift+Left shift+Left)
# text_fields NAME [SELECTION]: the fix, its undo, English typed with Mozc on typed
# back, the text after the cursor kept, and a selection, fixed where the client tells
# the input method where it starts.
text_fields() {
  local app=$1 selection=$2
  if ! settles; then
    check "$app: a word typed comes back whole" "settled" "$shown"
    return 0
  fi
  again "$app: the fix into the composition" "see the log, 日本語" field "${fix[@]}"
  hold=$settle_hold_before expect "$app: undo" "i-yb@" field type:i-yb@ Henkan Henkan
  expect "$app: typed back" "git status" field on type:"git status" shift+Henkan
  expect "$app: text after the cursor" "abc ありがとうxyz" \
    field type:"abc xyz" Left Left Left type:3lt@s4 Henkan Return off
  # Where the client does not say where the selection starts, 変換 is Mozc's, which
  # converts the selection again: that is left to it.
  [[ -z $selection ]] ||
    expect "$app: selection" "$selection" field type:xx3lt@s4 "${left6[@]}" Henkan Return off
}

# The session, started again where the shell lost its input context as it started,
# which shows as a GTK 3 field that takes no word typed.
shell_types() {
  local typed=1
  read_text=read_file
  launch "$work/text" env GDK_BACKEND=wayland /usr/bin/python3 "$work/bin/gtk_probe.py" gtk3ready --gtk3 \
    --watch "$work/text"
  settles || { typed=0; echo "a GTK 3 field did not show a word typed whole (it showed '$shown')"; }
  quit_app "$work/text"
  ((typed))
}
for attempt in $(seq "$attempts"); do
  start_session && shell_types && break
  grep -q 'Error processing key on IM' "$work/shell.log" \
    && echo "GNOME Shell lost its input context: $(grep -m 1 'Error processing key on IM' "$work/shell.log")"
  ((attempt < attempts)) || { echo "no GNOME Shell session took the keys in $attempts starts"; exit 1; }
  echo "GNOME Shell session $attempt of $attempts did not take the keys: starting it again"
  stop_session
  mv "$work/shell.log" "$work/shell-$attempt.log"
  touch "$work/shell.log"
  rm -rf "$run" "$work/home/.config/ibus"
  mkdir -m 700 "$run"
  chown "$user": "$run" "$work/shell.log"
done

probe() {
  local name=$1 selection=$2
  shift 2
  wanted "$name" || return 0
  read_text=read_file
  launch "$work/text" "$@" --watch "$work/text"
  text_fields "$name" "$selection"
  quit_app "$work/text"
}
# The shell tells the input method where a selection starts where the client tells
# it: GTK 4 and Chromium do, GTK 3 does not.
probe gtk3 "" env GDK_BACKEND=wayland /usr/bin/python3 "$work/bin/gtk_probe.py" gtk3entry --gtk3
probe gtk4 "xxありがとう" env GDK_BACKEND=wayland /usr/bin/python3 "$work/bin/gtk_probe.py" gtk4entry

# The fix while typing puts the kana into the composition too; the fix key takes it
# back. The engine follows the setting at once.
if wanted autofix; then
  as gsettings set org.kanakeys.ibus auto-fix true
  read_text=read_file
  launch "$work/text" env GDK_BACKEND=wayland /usr/bin/python3 "$work/bin/gtk_probe.py" gtk3auto --gtk3 \
    --watch "$work/text"
  expect "autofix: the fix while typing" "see the log, ありがとう" field type:"see the log, 3lt@s4" Return off
  hold=$settle_hold_before expect "autofix: the fix while typing taken back" "see the log, 3lt@s4" \
    field type:"see the log, 3lt@s4" Henkan
  quit_app "$work/text"
  as gsettings set org.kanakeys.ibus auto-fix false
fi
if wanted chromium; then
  read_text=read_page
  launch - chromium --no-sandbox --ozone-platform=wayland --enable-wayland-ime \
    --user-data-dir="$work/chromium" --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-gpu --password-store=basic \
    --enable-logging=stderr --app="file://$work/page.html"
  sleep 2
  text_fields chromium "xxありがとう"
  quit_app "$work/chromium"
fi

# Anthy from here on.
hosting anthy
# Under Xwayland a GTK application speaks to IBus itself, through IBus's GTK module,
# which the GNOME session's settings daemon names, and GTK_IM_MODULE here. IBus's
# GTK 3 module does not say where a selection starts either.
x11_window=gtk3x11 probe x11 "" env GDK_BACKEND=x11 GTK_IM_MODULE=ibus /usr/bin/python3 "$work/bin/gtk_probe.py" \
  gtk3x11 --gtk3

# line STEP...: in the terminal, presses the steps, prints the line as the terminal
# has sent it, then ends the line.
line() {
  press "$@"
  settled read_line
  keys key Return
  emptied read_line
}
read_line() { cat "$work/line"; }
if wanted vte; then
  launch "$work/line" env GDK_BACKEND=wayland xfce4-terminal --disable-server -x \
    /usr/bin/python3 "$work/bin/tty_line.py" "$work/line"
  # A terminal reports no cursor, so the kana come a fixed 0.2 s after the fix key's
  # release, once the BackSpaces have surely gone; a key typed before then goes to
  # the terminal after the kana, which are committed.
  again "vte: the fix into the composition" "see the log, 日本語" line \
    type:"see the log, i-yb@" Henkan pause space Return off
  hold=$settle_hold_before expect "vte: undo" "i-yb@" line type:i-yb@ Henkan Henkan
  quit_app "$work/line"
fi

# The ¥ and ろ keys, both a backslash, told apart by their key codes, and a password
# field left alone.
if wanted keys; then
  read_text=read_file
  launch "$work/text" env GDK_BACKEND=wayland /usr/bin/python3 "$work/bin/gtk_probe.py" gtk3keys --gtk3 \
    --watch "$work/text"
  expect "keys: the ¥ key ー, the ろ key ろ" "ほーろ" field type:- Yen Ro Henkan Return off
  quit_app "$work/text"
  launch "$work/text" env GDK_BACKEND=wayland /usr/bin/python3 "$work/bin/gtk_probe.py" gtk3password --gtk3 \
    --password --watch "$work/text"
  hold=$settle_hold_before expect "keys: a password field left alone" "3lt@s4" field type:3lt@s4 Henkan
  quit_app "$work/text"
fi

if [[ $failed -ne 0 ]]; then
  grep -q 'Error processing key on IM' "$work/shell.log" \
    && echo "GNOME Shell lost its input context: $(grep -m 1 'Error processing key on IM' "$work/shell.log")"
  echo "the engine said:"
  tail -20 "$work/engine.log"
  echo "GNOME Shell said:"
  tail -20 "$work/shell.log"
fi
exit $failed
