# Sourced by the end-to-end tests of the add-on on X11, already under Xvfb and a
# D-Bus session: starts fcitx5 with the add-on, and drives applications.
# start_fcitx5 sets $work and cleans it up.

# Ends what the test started, waiting for it a moment since fcitx5 and the clients
# may still write into $work as they quit, then removes $work.
stop_all() {
  kill $(jobs -p) 2>/dev/null || true
  for _ in $(seq 50); do
    [[ -z $(jobs -pr) ]] && break
    sleep 0.1
  done
  kill -9 $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  # KANAKEYS_KEEP_LOG=FILE keeps the input method's log there, to look into a failure.
  [[ -n ${KANAKEYS_KEEP_LOG:-} ]] && cp "$im_log" "$KANAKEYS_KEEP_LOG"
  rm -rf "$work" 2>/dev/null || true
}

# start_fcitx5 BUILD [IM [SETTINGS]]: installs the add-on from the build into $work and
# starts fcitx5 with the tests' profile. With IM, that input method (Anthy) in kana
# typing is there to turn on too, and the fix leaves it off unless SETTINGS, the
# add-on's, say otherwise.
start_fcitx5() {
  local build=$1 profile
  profile=$(dirname "${BASH_SOURCE[0]}")/fcitx5_profile
  work=$(mktemp -d)
  trap stop_all EXIT
  cmake --install "$build" --prefix "$work/usr" --component fcitx5 >/dev/null
  if [[ -n ${2:-} ]]; then
    profile=$work/profile
    profile_with "$2" >"$profile"
    mkdir -p "$work/home/.config/fcitx5/conf"
    printf '[General]\nTypingMethod=Kana\n' >"$work/home/.config/fcitx5/conf/anthy.conf"
    printf '%s\n' "${3-ActivateAfterFix=False}" >"$work/home/.config/fcitx5/conf/kanakeys.conf"
  fi
  run_fcitx5 "$profile"
}

# Turns the input method on in the focused window.
im_on() { fcitx5-remote -o; }

# run_fcitx5 PROFILE [UI]: starts fcitx5 with the add-on installed in $work/usr, a home
# of its own in $work/home and that profile, and waits for it to load the add-on.
# With UI, fcitx5 draws its own windows (the candidate list) as on a desktop.
run_fcitx5() {
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_CONFIG_HOME/fcitx5" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  cp "$1" "$XDG_CONFIG_HOME/fcitx5/profile"

  setxkbmap jp
  im_log=$work/fcitx5.log im_name=fcitx5
  local multiarch
  multiarch=$(ls -d "$work"/usr/lib/*/fcitx5)
  export FCITX_ADDON_DIRS=$multiarch:/usr/lib/${multiarch#"$work/usr/lib/"}
  export XDG_DATA_DIRS=$work/usr/share:/usr/share
  local disable=classicui,notificationitem,kimpanel,clipboard
  [[ -n ${2:-} ]] && disable=notificationitem,kimpanel,clipboard
  # The key trace shows a key that an application dropped before fcitx5 saw it.
  fcitx5 --verbose=kanakeys=5,key_trace=5 --disable=$disable >"$work/fcitx5.log" 2>&1 &
  fcitx5_pid=$!
  for _ in $(seq 50); do
    grep -q 'Loaded addon kanakeys' "$work/fcitx5.log" && break
    sleep 0.1
  done
  if ! grep -q 'Loaded addon kanakeys' "$work/fcitx5.log"; then
    echo "fcitx5 did not load the add-on"
    cat "$work/fcitx5.log"
    exit 1
  fi
  sleep 1
  export XMODIFIERS=@im=fcitx QT_IM_MODULE=fcitx GTK_IM_MODULE=fcitx LANG=C.UTF-8
}

# profile_with IM: a profile with the Japanese keyboard and, to turn on, the input method.
profile_with() {
  cat <<PROFILE
[Groups/0]
Name=Default
Default Layout=jp
DefaultIM=keyboard-jp

[Groups/0/Items/0]
Name=keyboard-jp
Layout=

[Groups/0/Items/1]
Name=$1
Layout=

[GroupOrder]
0=Default
PROFILE
}

stop_fcitx5() {
  kill "$fcitx5_pid" 2>/dev/null || true
  wait "$fcitx5_pid" 2>/dev/null || true
}

# Waits until an input context of fcitx5 has the focus: an application connects to
# fcitx5 only after its window shows, and keys typed before then never reach it.
focused_input_context() {
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 /controller \
      org.fcitx.Fcitx.Controller1.DebugInfo 2>/dev/null | grep -q 'focus:1' && return 0
    sleep 0.1
  done
  echo "no input context of fcitx5 has the focus" >&2
}

# try CLASS STEPS COMMAND...: starts an application writing its text to $work/out,
# waits for its window, focuses it, presses the steps, then Enter, and prints what
# it wrote. A step is "type:TEXT", "refocus" (to $elsewhere and back), "call:FUNCTION",
# or a key name for xdotool.
try() {
  local class=$1 keys=$2
  shift 2
  rm -f "$work/out"
  "$@" >"$work/out" 2>/dev/null &
  local app=$!
  # A search stops at a BadWindow error when some other window goes away during it.
  local window=
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | head -n 1) || true
    [[ -n $window ]] && break
    sleep 0.2
  done
  if [[ -z $window ]]; then
    echo "no window of class $class" >&2
    kill "$app" 2>/dev/null || true
    return 0
  fi
  xdotool windowfocus --sync "$window"
  focused_input_context
  sleep 0.5
  local step
  for step in $keys; do
    case $step in
      type:*) xdotool type --delay 40 "${step#type:}" ;;
      call:*) "${step#call:}" ;;
      refocus)
        xdotool windowfocus --sync "$elsewhere"
        sleep 0.3
        xdotool windowfocus --sync "$window"
        ;;
      *) xdotool key --delay 40 "$step" ;;
    esac
    sleep 0.3
  done
  xdotool key Return
  for _ in $(seq 50); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  tr -d '\n' <"$work/out"
}

# The ¥ key, by its key code: xdotool types a backslash with the ろ key.
yen_key() {
  /usr/bin/python3 -c 'from Xlib import X, display
from Xlib.ext import xtest
d = display.Display()
for event in X.KeyPress, X.KeyRelease:
    xtest.fake_input(d, event, 132)
d.sync()'
}

# A terminal whose shell reads a line with readline and writes it to the standard
# output of the test.
terminal() {
  xterm -u8 -fa IPAGothic -fs 12 -geometry 40x3+0+0 -class kanakeysterm \
    -e bash -c 'IFS= read -e -r line; printf "%s\n" "$line" >&3' 3>&1
}

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

# Prints what the input method said, less fcitx5's debug lines, if a check failed,
# and exits with the checks' status.
finish() {
  if [[ $failed -ne 0 ]]; then
    echo "$im_name said:"
    grep -v '^D' "$im_log" | tail -20
  fi
  exit $failed
}
