#!/usr/bin/env bash
# Types keys with no input method on into GTK 3 and GTK 4 entries, a Qt line edit and the
# foot terminal under sway and under KWin (both headless, each as its own Wayland
# session) with a real fcitx5 as the compositor's input method and the add-on
# installed, and Anthy or Mozc set to kana typing for it to turn on; presses 変換, and
# checks what each application ends up with; and that kanakeys's window has its own
# title bar where sway leaves the decoration to it. sway will not run as root, so as
# root the test runs itself as an unprivileged user of its own.
set -euo pipefail
build=$1
probe=$2
keyboard=$3
window=$4
user=kanakeys-test

if [[ -z "${KANAKEYS_WORK:-}" ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/usr" --component fcitx5 >/dev/null
  # Copies, so that the user can run them wherever the build lies.
  mkdir "$work/bin"
  cp "$0" "$(dirname "$0")/gtk_probe.py" "$(dirname "$0")/fcitx5_profile" "$probe" \
    "$keyboard" "$window" "$work/bin/"
  # kwin_wayland carries a file capability (for real-time scheduling) that a user
  # cannot take up where the bounding set lacks it, as in some containers; a plain
  # copy runs without it.
  cp /usr/bin/kwin_wayland "$work/bin/"
  as_user=()
  if [[ $(id -u) -eq 0 ]]; then
    id -u "$user" >/dev/null 2>&1 ||
      useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user"
    chown -R "$user:" "$work"
    as_user=(setpriv --reuid="$user" --regid="$user" --init-groups)
  fi
  status=0
  "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin KANAKEYS_WORK="$work" \
    dbus-run-session -- "$work/bin/$(basename "$0")" "$work" "$work/bin/$(basename "$probe")" \
    "$work/bin/$(basename "$keyboard")" "$work/bin/$(basename "$window")" || status=$?
  exit "$status"
fi

work=$KANAKEYS_WORK
# The user may not enter the folder the test started in (/root/kanakeys in a fresh
# root), and foot's shell would start there.
cd "$work"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/run LANG=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME/fcitx5" "$XDG_CONFIG_HOME/foot" "$XDG_RUNTIME_DIR" \
  "$HOME/.local/share/applications"
chmod 700 "$XDG_RUNTIME_DIR"
touch "$XDG_CONFIG_HOME/foot/foot.ini"
# KWin reads the fake keyboard's keys with its own keymap, and lets only programs
# that a desktop entry names have fake input.
printf '[Layout]\nLayoutList=jp\nUse=true\n' >"$XDG_CONFIG_HOME/kxkbrc"
cat >"$HOME/.local/share/applications/kanakeys-virtual-keyboard.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=virtual_keyboard
Exec=$keyboard
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
DESKTOP

multiarch=$(ls -d "$work"/usr/lib/*/fcitx5)
export FCITX_ADDON_DIRS=$multiarch:/usr/lib/${multiarch#"$work/usr/lib/"}
export XDG_DATA_DIRS=$work/usr/share:/usr/share
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
# Each application speaks the compositor's text-input protocol, or fcitx5's own.
unset GTK_IM_MODULE QT_IM_MODULE XMODIFIERS DISPLAY

# until SECONDS COMMAND...: whether COMMAND succeeds within that many seconds.
until_true() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

pids=()
im_pid=
im_log=$work/fcitx5.log
trap 'kill "${pids[@]}" $im_pid ${mozc_pid:-} 2>/dev/null || true' EXIT

# The input method's debug log says when a client turns text input on.
fcitx5=(fcitx5 --verbose=waylandim=5 --disable=classicui,notificationitem,kimpanel,clipboard,xcb,xim)

# The input method to turn on after a fix ($im): none, or anthy or mozc set to kana
# typing. Mozc's configuration is a protocol buffer; field 40, preedit_method, is 1 for kana.
im=
mkdir -p "$XDG_CONFIG_HOME/mozc"
printf '\xc0\x02\x01' >"$XDG_CONFIG_HOME/mozc/config1.db"
# Mozc's server, started once for all its cases: the first start is slow.
mozc_pid=
start_mozc() {
  [[ -n $mozc_pid ]] && return 0
  /usr/lib/mozc/mozc_server >/dev/null 2>&1 &
  mozc_pid=$!
  until_true 10 test -e "$XDG_CONFIG_HOME/mozc/.session.ipc" || true
  sleep 1
}
# A fresh compositor ($compositor: sway or kwin) and fcitx5 for each case: sway 1.7 can
# crash when a window opens after another has closed. Sets WAYLAND_DISPLAY.
start_session() {
  rm -f "$im_log" "$work/wayland_display"
  rm -rf "$XDG_CONFIG_HOME/fcitx5/conf"
  if [[ -n $im ]]; then
    sed -n '/^\[GroupOrder\]/q;p' "$work/bin/fcitx5_profile" >"$XDG_CONFIG_HOME/fcitx5/profile"
    printf '[Groups/0/Items/1]\nName=%s\nLayout=\n\n[GroupOrder]\n0=Default\n' "$im" \
      >>"$XDG_CONFIG_HOME/fcitx5/profile"
    mkdir -p "$XDG_CONFIG_HOME/fcitx5/conf"
    printf '[General]\nTypingMethod=Kana\n' >"$XDG_CONFIG_HOME/fcitx5/conf/anthy.conf"
  else
    cp "$work/bin/fcitx5_profile" "$XDG_CONFIG_HOME/fcitx5/profile"
  fi
  case $compositor in
    sway)
      cat >"$work/sway.conf" <<SWAY
xwayland disable
output HEADLESS-1 resolution 800x600
exec echo "\$WAYLAND_DISPLAY" >"$work/wayland_display"
${sway_rule:-}
SWAY
      sway -c "$work/sway.conf" >"$work/compositor.log" 2>&1 &
      pids=($!)
      export SWAYSOCK=$XDG_RUNTIME_DIR/sway-ipc.$(id -u).${pids[0]}.sock
      until_true 10 test -s "$work/wayland_display" -a -S "$SWAYSOCK" || {
        echo "sway did not start"
        cat "$work/compositor.log"
        return 1
      }
      WAYLAND_DISPLAY=$(<"$work/wayland_display")
      export WAYLAND_DISPLAY
      "${fcitx5[@]}" >"$im_log" 2>&1 &
      im_pid=$!
      ;;
    kwin)
      # KWin starts its input method itself, and hands it its own connection.
      export WAYLAND_DISPLAY=kanakeys-kwin
      # KWin 6 no longer finds the keyboard's desktop entry here; this compositor
      # is the test's own, so its permission checks are off.
      KWIN_COMPOSE=Q KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$work/bin/kwin_wayland" --virtual --width 800 --height 600 \
        --socket "$WAYLAND_DISPLAY" --inputmethod "${fcitx5[*]}" >"$im_log" 2>&1 &
      pids=($!)
      until_true 10 eval 'im_pid=$(pgrep -P "${pids[0]}" -x fcitx5)' || {
        echo "KWin did not start fcitx5"
        cat "$im_log"
        return 1
      }
      ;;
  esac
  until_true 10 grep -q 'Loaded addon waylandim' "$im_log" &&
    grep -q 'Loaded addon kanakeys' "$im_log" || {
    echo "fcitx5 did not load the add-on and its Wayland input method"
    cat "$im_log"
    return 1
  }
}

stop_session() {
  kill "${pids[@]}" "$im_pid" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  # The next fcitx5 would find this one still holding its D-Bus name and quit.
  until_true 10 eval '! kill -0 "$im_pid"' || true
  pids=()
}

# Whether the client's window has the focus and, where it speaks text-input, has
# turned it on.
client_ready() {
  local title=$1 client=$2
  case $compositor/$client in
    # sway 1.10 lets GTK 3 turn text-input on only once a keyboard is there, and
    # there is none before the test's.
    sway/qt | sway/gtk) swaymsg -q "[title=\"^$title\$\"] focus" ;;
    sway/*) swaymsg -q "[title=\"^$title\$\"] focus" && grep -q ACTIVATE "$im_log" ;;
    kwin/*) grep -q ACTIVATE "$im_log" ;;
  esac
}

# try CLIENT KEYBOARD ENTRY_TEXT STEP...: starts the client in a fresh session, types
# the steps and then Enter on one keyboard, and prints the line the client ended with.
# KEYBOARD is jp (a keyboard with the system's jp keymap) or wtype (one with a keymap
# of its own).
try() {
  local client=$1 kind=$2 entry_text=$3
  shift 3
  start_session || return 0
  rm -f "$work/out"
  local title
  case $client in
    gtk)
      title=kanakeysentry
      GDK_BACKEND=wayland GTK_IM_MODULE=wayland "$work/bin/gtk_probe.py" "$title" --gtk3 --print \
        --text "$entry_text" >"$work/out" 2>>"$work/client.log" &
      ;;
    gtk4)
      title=kanakeysgtk4
      GDK_BACKEND=wayland "$work/bin/gtk_probe.py" "$title" --print >"$work/out" \
        2>>"$work/client.log" &
      ;;
    qt)
      title=lineedit_probe
      # Qt 6.4 speaks text-input v2, which KWin has and sway has not: there it goes
      # to fcitx5 through D-Bus.
      local im_module=()
      [[ $compositor == sway ]] && im_module=(QT_IM_MODULE=fcitx)
      env QT_QPA_PLATFORM=wayland "${im_module[@]}" "$probe" >"$work/out" \
        2>>"$work/client.log" &
      ;;
    foot)
      title=kanakeysterm
      foot --title="$title" bash -c 'IFS= read -e -r line; printf "%s\n" "$line" >"$1"' \
        _ "$work/out" 2>>"$work/client.log" &
      ;;
  esac
  local app=$!
  pids+=("$app")
  if ! until_true 20 client_ready "$title" "$client"; then
    echo "$compositor: no window titled $title with the focus" >&2
    tail -n 3 "$work/client.log" >&2 || true
    stop_session
    return 0
  fi
  # A new keyboard resets the input context: keys typed at once would drop out.
  local steps=(sleep:700 "$@" sleep:300 key:Return)
  if [[ $kind == jp ]]; then
    "$keyboard" jp "${steps[@]}" || true
  else
    local args=() step
    for step in "${steps[@]}"; do
      case $step in
        text:*) args+=("${step#text:}") ;;
        key:*) args+=(-k "${step#key:}") ;;
        sleep:*) args+=(-s "${step#sleep:}") ;;
      esac
    done
    wtype "${args[@]}" || true
  fi
  until_true 5 eval '! kill -0 "$app"' || true
  stop_session
  [[ -f "$work/out" ]] && tr -d '\n' <"$work/out"
  return 0
}

failed=0
check() {
  local name=$1 expected=$2 got=$3
  if [[ "$got" == "$expected" ]]; then
    echo "ok: $name"
  else
    echo "FAILED: $name: expected '$expected', got '$got'"
    grep -v '^D' "$im_log" | tail -5
    failed=1
  fi
}

for compositor in sway kwin; do
  for client in gtk gtk4 qt; do
    name="$compositor $client"
    check "$name: fix" "ありがとう" "$(try $client jp "" text:3lt@s4 key:Henkan_Mode)"
    check "$name: fix and undo" "3lt@s4" \
      "$(try $client jp "" text:3lt@s4 key:Henkan_Mode sleep:300 key:Henkan_Mode)"
    check "$name: English before the kana" "see the log, ありがとう" \
      "$(try $client jp "" "text:see the log, 3lt@s4" key:Henkan_Mode)"
    check "$name: moved cursor" "3lt@s4" "$(try $client jp "" text:3lt@s4 key:Left key:Henkan_Mode)"
    # The cursor reaches the add-on counted in characters, not in the bytes of the
    # protocol: kana before the run must not shift it.
    check "$name: kana from a fix before the run" "ありがとうありがとう" \
      "$(try $client jp "" text:3lt@s4 key:Henkan_Mode sleep:300 text:3lt@s4 key:Henkan_Mode)"
  done
  check "$compositor gtk: kana before the run, fix" "ありがとう、ありがとう" \
    "$(try gtk jp "ありがとう、" key:End text:3lt@s4 key:Henkan_Mode)"
  check "$compositor gtk: kana before the run, fix and undo" "ありがとう、3lt@s4" \
    "$(try gtk jp "ありがとう、" key:End text:3lt@s4 key:Henkan_Mode sleep:300 key:Henkan_Mode)"
  # With Anthy or Mozc set to kana typing, the keys go into its composition: Space converts.
  for im in anthy mozc; do
    [[ $im == mozc ]] && start_mozc
    for client in gtk gtk4 qt; do
      check "$compositor $client $im: fix, Space, Enter" "日本語" \
        "$(try $client jp "" text:i-yb@ key:Henkan_Mode sleep:300 key:space sleep:300 key:Return)"
      check "$compositor $client $im: undo" "i-yb@x" \
        "$(try $client jp "" text:i-yb@ key:Henkan_Mode sleep:300 key:Henkan_Mode sleep:300 text:x)"
    done
  done
  im=
done
# foot has no surrounding text: the run goes by BackSpace, which must be the keymap's.
# (foot 1.13 dies of SIGFPE under KWin's virtual outputs.)
compositor=sway
check "sway foot: fix" "ありがとう" "$(try foot jp "" text:3lt@s4 key:Henkan_Mode)"
check "sway foot: fix and undo" "3lt@s4" \
  "$(try foot jp "" text:3lt@s4 key:Henkan_Mode sleep:300 key:Henkan_Mode)"
check "sway foot: moved cursor" "3lt@s4" "$(try foot jp "" text:3lt@s4 key:Left key:Henkan_Mode)"
# wtype's keymap holds only the keys it types, each at a code of its own choosing: here
# BackSpace is one of them, and BackSpace's code on a real keyboard is another key.
check "sway foot: fix under a keymap of the keyboard's own" "read the log, ありがとう" \
  "$(try foot wtype "" key:BackSpace "text:read the log, 3lt@s4" key:Henkan_Mode)"

# window_size [SWAY_RULE]: the size of kanakeys's window, its decoration but not
# sway's, with that rule for the window, once it has held for a second: the window
# may take its own title bar only after it first shows.
window_size() {
  sway_rule=${1:+for_window [app_id=kanakeys] $1}
  start_session || return 0
  QT_QPA_PLATFORM=wayland "$window" 2>>"$work/client.log" &
  pids+=($!)
  local size last= steady=0
  if until_true 20 swaymsg -q '[app_id=kanakeys] focus'; then
    for _ in $(seq 40); do
      size=$(swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == "kanakeys":
        print(node["window_rect"]["width"], node["window_rect"]["height"])
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))')
      if [[ -n $size && $size == "$last" ]]; then
        ((++steady >= 4)) && break
      else
        steady=0
      fi
      last=$size
      sleep 0.25
    done
    echo "$last"
  fi
  stop_session
  sway_rule=
}
# Qt's own decoration would frame the window, wider as well as taller; the window's own
# title bar adds height only, and only where sway leaves the decoration to the window.
compositor=sway
read -r width height < <(window_size) || true
read -r csd_width csd_height < <(window_size "border csd") || true
if [[ -n ${width:-} && ${csd_width:-} == "$width" && ${csd_height:-0} -gt $height ]]; then
  echo "ok: window: its own title bar where sway leaves the decoration to it"
else
  echo "FAILED: window: ${width:-?}x${height:-?} decorated by sway," \
    "${csd_width:-?}x${csd_height:-?} left to decorate itself"
  failed=1
fi
exit $failed
