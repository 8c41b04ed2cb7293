#!/usr/bin/env bash
# apps_test.sh BUILD fcitx5|ibus: the fix in the applications people type in most,
# under a real fcitx5 with the add-on or a real ibus-daemon with the engine, on X11:
# Chromium and Firefox (a textarea), Thunderbird's editor, a GTK 3 entry and text
# view, a GTK 4 entry, a Qt text edit, gnome-text-editor (a GTK 4 text view) and
# LibreOffice Writer, and the terminals xfce4-terminal (VTE, as GNOME Terminal has
# it), Konsole, kitty (through the IBus protocol), xterm (XIM) and alacritty (XIM),
# which the add-on leaves alone. Types with no input method on, presses 変換, and
# reads the text as the application itself reports it, with no key pressed and the
# focus left alone, until it is the text expected or stands unchanged, within a
# bound (see settled below): a page's title, a probe's file, accessibility, or what
# a terminal sent its program. Runs itself under Xvfb and a D-Bus session.
#
# With ibus-mozc: the hosted cases alone, with Mozc hosted (kana typing, direct input
# as it starts). Mozc does not run as root: there the test runs as a user of its
# own, from a copy of what it needs that the user can read.
set -euo pipefail
build=$1
framework=$2
if [[ $framework == ibus-mozc && $(id -u) -eq 0 ]]; then
  source "$(dirname "$0")/user_copy.sh"
  user_copy "$build"
  mkdir -p "$copy/build/bin"
  cp -r "$(dirname "$0")" "$copy/tests"
  cp "$build/bin/lineedit_probe" "$copy/build/bin/"
  as_user "$copy/tests/apps_test.sh" "$copy/build" ibus-mozc
fi
hosted=anthy
if [[ $framework == ibus-mozc ]]; then
  framework=ibus hosted=mozc-jp
  export KANAKEYS_APPS=host
fi
if [[ -z "${KANAKEYS_IN_SESSION:-}" ]]; then
  export KANAKEYS_IN_SESSION=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/apps.sh"
if [[ $framework == ibus ]]; then
  source "$here/ibus_session.sh"
  start_ibus "$build"
  # The engine's applications: xterm stands for XIM, which fcitx5's own test covers.
  default_apps="chromium firefox gtk4-entry gtk3-entry gtk3-view qt-text-edit xfce4-terminal konsole xterm
    keys auto settings host"
else
  source "$here/fcitx5_session.sh"
  # Anthy is there for English typed with it on, which Shift+変換 types back.
  start_fcitx5 "$build" anthy
  default_apps="chromium firefox thunderbird gtk4-entry gtk3-entry gtk3-view qt-text-edit
    gnome-text-editor writer xfce4-terminal konsole kitty alacritty"
fi
# The fix must hold this many times in a row in each application, and in the small
# probes that stand for a toolkit's other fields.
runs=${KANAKEYS_RUNS:-20}
probe_runs=${KANAKEYS_PROBE_RUNS:-5}
# Applications to try, as their names below; all by default.
only=${KANAKEYS_APPS:-$(echo $default_apps)}
source "$here/settle.sh"

# Editors are read through accessibility.
export SAL_USE_VCLPLUGIN=gtk3
xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &

# press STEP...: a step is "type:TEXT", "call:FUNCTION" or a key name for xdotool.
press() {
  local step first=1
  # Where fcitx5's log stands as the case begins, for why_not_ours.
  [[ $framework == fcitx5 ]] && stat -c %s "$im_log" >"$work/keys_from"
  for step in "$@"; do
    [[ $first -eq 1 ]] || sleep 0.2
    first=0
    case $step in
      type:*) xdotool type --delay 25 "${step#type:}" ;;
      call:*) "${step#call:}" ;;
      *) xdotool key "$step" ;;
    esac
  done
}


# How the text is read: read_text prints it.
read_title() {
  # A page writes its text into its title between brackets; the browser adds its name.
  local title
  title=$(xdotool getwindowname "$window")
  title=${title#*[}
  printf '%s' "${title%]*}"
}
read_file() { cat "$work/text"; }
# The candidates the panel shows: 日本語 where it is among them, else the first.
read_candidates() { grep -x 日本語 "$work/candidates" || head -n 1 "$work/candidates"; }
read_line() { cat "$work/line"; }
read_editor() { /usr/bin/python3 "$here/atspi_text.py" "$editor" 2>/dev/null || echo "(no text through accessibility)"; }

# field STEP...: in the focused text field, presses the steps, prints the text read
# as it settles, then empties the field.
field() {
  press "$@"
  settled "$read_text"
  xdotool key ctrl+a Delete
  emptied "$read_text"
}

# line STEP...: in the focused terminal, presses the steps, prints the line as the
# terminal has sent it once it settles, then ends the line.
line() {
  press "$@"
  settled read_line
  xdotool key Return
  emptied read_line
}

# focus_away, focus_back: the focus to the window $away and back to $window.
focus_away() { xdotool windowactivate --sync "$away"; sleep 0.5; }
focus_back() {
  local seen
  seen=$(focus_ins)
  xdotool windowactivate --sync "$window"
  after_focus_in "$seen"
}

# count_fixes, fix_written: the fixes the engine has written so far, and a wait of
# five seconds at most until it has written one more.
count_fixes() { fixes=$(grep -c "writing the text in the characters' place" "$im_log" || true); }
fix_written() {
  for _ in $(seq 100); do
    (($(grep -c "writing the text in the characters' place" "$im_log" || true) > fixes)) && return
    sleep 0.05
  done
}

# candidates STEP...: presses the steps and prints the candidates as they settle;
# then Escape twice takes the composition out, Zenkaku_Hankaku turns the engine off,
# and the field is emptied.
candidates() {
  press "$@"
  settled read_candidates
  press Escape Escape Zenkaku_Hankaku
  xdotool key ctrl+a Delete
  emptied "$read_text"
}

wanted() { [[ " $only " == *" $1 "* ]]; }

# why_not_ours EXPECTED GOT: under fcitx5, a text that is the one expected but for one
# key typed whose press never reached fcitx5, only its release (Firefox and
# Thunderbird drop a key typed right after the same key when the machine is busy,
# with the add-on or without it; README): neither fcitx5 nor the add-on saw it.
why_not_ours() {
  local key i
  # IBus logs no keys: there only Gecko's own pattern, the second of a doubled key
  # dropped in Firefox or Thunderbird, is taken as theirs.
  if [[ $framework == ibus && ( ${app:-} == firefox || ${app:-} == thunderbird ) ]]; then
    for ((i = 1; i < ${#1}; i++)); do
      if [[ ${1:i:1} == "${1:i-1:1}" && ${1:0:i}${1:i+1} == "$2" ]]; then
        echo "$app dropped the second '${1:i:1}' of a doubled key, as it does under fcitx5 before fcitx5 sees it"
        return 0
      fi
    done
    return 1
  fi
  [[ $framework == fcitx5 && -s $work/keys_from ]] || return 1
  while IFS= read -r key; do
    for ((i = 0; i < ${#1}; i++)); do
      if [[ ${1:i:1} == "$key" && ${1:0:i}${1:i+1} == "$2" ]]; then
        echo "the application dropped '$key' before fcitx5 saw its press"
        return 0
      fi
    done
  done < <(/usr/bin/python3 "$here/key_trace.py" "$im_log" "$(cat "$work/keys_from")")
  return 1
}

# typed_back NAME READER: English typed with Anthy on, its Space converting, comes
# back as the keys with Shift+変換 (fcitx5 only: IBus gives no other engine the keys
# while Anthy is on).
typed_backs=0
typed_back() {
  [[ $framework == fcitx5 ]] || return 0
  typed_backs=$((typed_backs + 1))
  # Firefox at times takes the deletion half a second late, and the keys follow it:
  # the text is read until they have.
  expect "$1: typed back" "git status" "$2" call:im_on type:"git status" shift+Henkan_Mode
}

fix=(type:"see the log, 3lt@s4" Henkan_Mode)
# text_fields NAME SELECTION [capitals]: with "capitals", the application starts a
# sentence with a capital letter as it is typed, as Writer does.
text_fields() {
  local app=$1 selection=$2 s=s a=a
  [[ ${3:-} == capitals ]] && s=S a=A
  # An application may drop the first keys while it is still settling: wait until
  # a word typed comes back whole.
  local i
  for i in 1 2 3 4 5 6 7 8; do
    [[ $(expected="${s}ettled $i" field type:"settled $i") == "${s}ettled $i" ]] && break
    sleep 1
  done
  again "$app: fix" "${s}ee the log, ありがとう" field "${fix[@]}"
  hold=$settle_hold_before expect "$app: undo" "3lt@s4" field type:3lt@s4 Henkan_Mode Henkan_Mode
  expect "$app: text after the cursor" "${a}bc ありがとうxyz" \
    field type:"abc xyz" Left Left Left type:3lt@s4 Henkan_Mode
  # The selection left as it is is also the text before the key.
  local selection_hold=$settle_hold
  [[ $selection == xx3lt@s4 ]] && selection_hold=$settle_hold_before
  hold=$selection_hold expect "$app: selection" "$selection" \
    field type:xx3lt@s4 shift+Left shift+Left shift+Left shift+Left shift+Left shift+Left Henkan_Mode
  typed_back "$app" field
}

page=$work/page.html
cat >"$page" <<'HTML'
<!doctype html><meta charset="utf-8"><title>[]</title>
<textarea autofocus style="width:90%;height:200px" oninput="document.title = '[' + this.value + ']'"></textarea>
HTML

if wanted chromium; then
  open_chromium
  # Chromium keeps its text from input methods: a selection is left as it is.
  text_fields chromium "xx3lt@s4"
  quit_app
fi

if wanted firefox; then
  open_firefox
  # Firefox tells input methods where the cursor is but not where the selection
  # starts, so there too a selection is left as it is.
  text_fields firefox "xx3lt@s4"
  quit_app
fi

if wanted thunderbird; then
  read_text=read_editor editor=Thunderbird
  open_thunderbird
  # Like Firefox, it tells input methods where the cursor is but not where the
  # selection starts.
  text_fields thunderbird "xx3lt@s4"
  quit_app
fi

# probe NAME CLASS SELECTION RUNS COMMAND...: a probe that writes its text to
# $work/text, with the fix tried RUNS times in a row.
probe() {
  local name=$1 class=$2 selection=$3 all=$runs
  runs=$4
  shift 4
  if wanted "$name"; then
    read_text=read_file
    launch "$class" "$@" --watch "$work/text"
    text_fields "$name" "$selection"
    quit_app
  fi
  runs=$all
}
# IBus's GTK 4 module does not tell the engine where the selection starts. In its
# default, asynchronous mode IBus 1.5.27's lets keys typed quickly swap places
# whatever the engine (1 run in 30 with IBus's own Japanese keyboard): there it
# runs in its synchronous mode, as the README tells users to.
gtk4_selection="xxありがとう" gtk4_env=()
if [[ $framework == ibus ]]; then
  gtk4_selection="xx3lt@s4"
  [[ $(. /etc/os-release && echo "$VERSION_ID") == 12 ]] && gtk4_env=(IBUS_ENABLE_SYNC_MODE=1)
fi
probe gtk4-entry gtk4entry "$gtk4_selection" "$runs" env "${gtk4_env[@]}" "$here/gtk_probe.py" gtk4entry
probe gtk3-entry gtk3entry "xx3lt@s4" "$probe_runs" "$here/gtk_probe.py" gtk3entry --gtk3
probe gtk3-view gtk3view "xxありがとう" "$probe_runs" "$here/gtk_probe.py" gtk3view --gtk3 --view
probe qt-text-edit lineedit_probe "xxありがとう" "$probe_runs" "$build/bin/lineedit_probe" --text-edit

if wanted gnome-text-editor; then
  read_text=read_editor editor=gnome-text-editor
  launch gnome-text-editor gnome-text-editor --standalone --ignore-session --new-window
  text_fields gnome-text-editor "xxありがとう"
  quit_app
fi

if wanted writer; then
  read_text=read_editor editor=soffice
  launch "LibreOffice" soffice --writer --norestore --nologo -env:UserInstallation="file://$work/libreoffice"
  # Writer tells input methods where the cursor is but not where the selection starts.
  text_fields writer "xx3lt@s4" capitals
  quit_app
fi

# terminal NAME CLASS COMMAND...: a terminal running the line reader.
terminal_case() {
  local name=$1 class=$2
  shift 2
  wanted "$name" || return 0
  rm -f "$work/line"
  launch "$class" "$@" /usr/bin/python3 "$here/tty_line.py" "$work/line"
  again "$name: fix" "see the log, ありがとう" line "${fix[@]}"
  hold=$settle_hold_before expect "$name: undo" "3lt@s4" line type:3lt@s4 Henkan_Mode Henkan_Mode
  typed_back "$name" line
  quit_app
}
terminal_case xfce4-terminal kanakeysvte xfce4-terminal --disable-server --title=kanakeysvte \
  --dynamic-title-mode=none -x
terminal_case konsole konsole konsole --separate --nofork -e
terminal_case xterm kanakeysxterm xterm -u8 -fa IPAGothic -fs 12 -class kanakeysxterm -e
terminal_case kitty kanakeyskitty env GLFW_IM_MODULE=ibus kitty --class kanakeyskitty \
  -o confirm_os_window_close=0

# alacritty is left alone: the fix key goes to it and the line stays as typed.
if wanted alacritty; then
  rm -f "$work/line"
  launch kanakeysalacritty alacritty --class kanakeysalacritty -e /usr/bin/python3 "$here/tty_line.py" "$work/line"
  hold=$settle_hold_before again "alacritty: left alone" "see the log, 3lt@s4" line "${fix[@]}"
  quit_app
fi

# The keys the engine tells apart as the add-on does: the ¥ and ろ keys in a Qt line
# edit, and a password field, a GTK 3 one (Qt's keeps its keys from IBus).
if [[ $framework == ibus ]] && wanted keys; then
  read_text=read_file
  launch lineedit_probe "$build/bin/lineedit_probe" --watch "$work/text"
  expect "keys: the ¥ key ー, the ろ key ろ" "ほーろ" field type:- call:yen_key type:'\' Henkan_Mode
  quit_app
  launch gtk4password env "${gtk4_env[@]}" /usr/bin/python3 "$here/gtk_probe.py" gtk4password --password --watch "$work/text"
  hold=$settle_hold_before expect "keys: a password field left alone" "3lt@s4" field type:3lt@s4 Henkan_Mode
  quit_app
fi

# engine_settings LINES: the engine's settings under [Fix] (engine_conf). The engine
# reads them as it starts; ibus-daemon starts it again on demand.
engine_settings() {
  engine_conf "$1"
  # This daemon's engine only: another test's may run beside it.
  pkill -P "$ibus_pid" -f kanakeys-ibus-engine || true
  use_engine kanakeys
}

# With the setting on, the fix comes as the keys are typed, with no key for it; the
# engine is left on here, so the fix key right after takes it back.
if [[ $framework == ibus ]] && wanted auto; then
  engine_settings 'AutoFix=true\nActivateAfterFix=false'
  read_text=read_file
  launch gtk3entry /usr/bin/python3 "$here/gtk_probe.py" gtk3entry --gtk3 --watch "$work/text"
  expect "auto: the fix while typing" "see the log, ありがとう" field type:"see the log, 3lt@s4"
  hold=$settle_hold_before expect "auto: the fix key takes it back" "see the log, 3lt@s4" \
    field type:"see the log, 3lt@s4" Henkan_Mode
  quit_app
  engine_settings ''
fi

# set_and_wait KEY VALUE LINE: sets the engine's setting through gsettings, and waits
# until the engine's log has one more LINE.
set_and_wait() {
  local before _
  before=$(grep -c "$3" "$im_log" || true)
  gsettings set org.kanakeys.ibus "$1" "$2"
  for _ in $(seq 50); do
    (($(grep -c "$3" "$im_log" || true) > before)) && return 0
    sleep 0.1
  done
  echo "the engine never logged: $3"
}

# A change made through GSettings reaches the running engine at once: with the fix
# key set to 無変換, 無変換 fixes and 変換 no longer does; with a Japanese engine set,
# the next fix goes into its composition.
if [[ $framework == ibus ]] && wanted settings; then
  read_text=read_file
  launch gtk3entry /usr/bin/python3 "$here/gtk_probe.py" gtk3entry --gtk3 --watch "$work/text"
  set_and_wait fix-keys "['Muhenkan']" 'setting fix-keys changed'
  expect "settings: the fix key set to 無変換 fixes" "see the log, ありがとう" \
    field type:"see the log, 3lt@s4" Muhenkan
  hold=$settle_hold_before expect "settings: 変換 no longer fixes" "see the log, 3lt@s4" \
    field type:"see the log, 3lt@s4" Henkan_Mode
  # A Japanese engine named is hosted at once: the fix puts the kana into its composition.
  set_and_wait japanese-engine "'$hosted'" "hosting $hosted"
  expect "settings: $hosted hosted once set" "see the log, 日本語" \
    field type:"see the log, i-yb@" Muhenkan space Return Zenkaku_Hankaku
  quit_app
  gsettings set org.kanakeys.ibus japanese-engine none
  gsettings reset org.kanakeys.ibus fix-keys
fi

# With Anthy or Mozc hosted, off as it starts: the fix puts the kana into its
# composition, Space converts them and Enter commits; the fix key right after puts
# the keys back with it off; and English typed with it on comes back as the keys
# with Shift+変換, it off again. Zenkaku_Hankaku turns it on and off.
# hosted_cases NAME [line]: in a text field, or with "line" in a terminal.
# A client that shows no text (a terminal, Chromium) gets the kana once the
# BackSpaces have surely gone, and a key typed before then goes to it after the
# kana, which are then committed: Space waits for the kana (fix_written), as a user
# waits to see them.
hosted_cases() {
  local reader=${2:-field}
  again "$1: hosted, the fix into the composition" "see the log, 日本語" "$reader" \
    type:"see the log, i-yb@" call:count_fixes Henkan_Mode call:fix_written space Return Zenkaku_Hankaku
  hold=$settle_hold_before again "$1: hosted, undo" "see the log, i-yb@" "$reader" \
    type:"see the log, i-yb@" Henkan_Mode Henkan_Mode
  again "$1: hosted, typed back" "git status" "$reader" Zenkaku_Hankaku type:"git status" shift+Henkan_Mode
}
if [[ $framework == ibus ]] && wanted host; then
  if [[ $hosted == mozc-jp ]]; then
    # Mozc's settings: kana typing.
    mkdir -p "$HOME/.config/mozc"
    printf '\x0a\x02\x08\x01\xc0\x02\x01' >"$HOME/.config/mozc/config1.db"
  fi
  engine_settings "JapaneseEngine=$hosted"
  read_text=read_file
  runs=$probe_runs
  launch gtk3entry /usr/bin/python3 "$here/gtk_probe.py" gtk3entry --gtk3 --watch "$work/text"
  hosted_cases gtk3-entry
  if [[ $hosted == anthy ]]; then
    # Space again shows the candidates, through the panel, as with Anthy alone.
    /usr/bin/python3 "$here/panel_probe.py" "$work/candidates" >>"$work/apps.log" 2>&1 &
    panel=$!
    for _ in $(seq 50); do
      [[ -e $work/candidates ]] && break
      sleep 0.1
    done
    expect "gtk3-entry: hosted, the candidates in the panel" "日本語" \
      candidates type:"see the log, i-yb@" Henkan_Mode space space
    kill "$panel" && wait "$panel" 2>/dev/null || true
    # Anthy set to commit its composition on focus out has the client commit it
    # there, and set to drop it has it dropped.
    launch kanakeysaway xterm -class kanakeysaway
    away=$window away_pid=$(jobs -p | tail -n 1)
    window=$(xdotool search --onlyvisible --classname --class --name gtk3entry | tail -n 1)
    xdotool windowactivate --sync "$window"
    for mode in 1 0; do
      gsettings set org.freedesktop.ibus.engine.anthy.common behavior-on-focus-out $mode
      sleep 0.5
      hold=$settle_hold_before expect "gtk3-entry: hosted, the composition on focus out, Anthy's mode $mode" \
        "$([[ $mode == 1 ]] && echo にほんご)" field Zenkaku_Hankaku type:i-yb@ call:focus_away call:focus_back \
        Zenkaku_Hankaku
    done
    gsettings reset org.freedesktop.ibus.engine.anthy.common behavior-on-focus-out
    kill "$away_pid" && wait "$away_pid" 2>/dev/null || true
  fi
  quit_app
  launch lineedit_probe "$build/bin/lineedit_probe" --text-edit --watch "$work/text"
  hosted_cases qt-text-edit
  quit_app
  # GTK 4 and VTE with Anthy; the browsers, slow to start, with Mozc: each takes the
  # keys of either the same way.
  if [[ $hosted == anthy ]]; then
    launch gtk4entry env "${gtk4_env[@]}" /usr/bin/python3 "$here/gtk_probe.py" gtk4entry --watch "$work/text"
    hosted_cases gtk4-entry
    quit_app
    rm -f "$work/line"
    launch kanakeysvte xfce4-terminal --disable-server --title=kanakeysvte --dynamic-title-mode=none \
      -x /usr/bin/python3 "$here/tty_line.py" "$work/line"
    hosted_cases xfce4-terminal line
    quit_app
  else
    open_chromium
    hosted_cases chromium
    quit_app
    open_firefox
    app=firefox hosted_cases firefox
    quit_app
  fi
  rm -f "$work/line"
  launch kanakeysxterm xterm -u8 -fa IPAGothic -fs 12 -class kanakeysxterm -e /usr/bin/python3 \
    "$here/tty_line.py" "$work/line"
  hosted_cases xterm line
  quit_app
  # The fix while typing puts the kana into the composition too; the fix key takes it back.
  engine_settings "JapaneseEngine=$hosted\\nAutoFix=true"
  read_text=read_file
  launch gtk3entry /usr/bin/python3 "$here/gtk_probe.py" gtk3entry --gtk3 --watch "$work/text"
  expect "gtk3-entry: hosted, the fix while typing" "see the log, ありがとう" \
    field type:"see the log, 3lt@s4" Return Zenkaku_Hankaku
  hold=$settle_hold_before expect "gtk3-entry: hosted, the fix while typing taken back" "see the log, 3lt@s4" \
    field type:"see the log, 3lt@s4" Henkan_Mode
  quit_app
  engine_settings ''
fi

# Each type-back above was the add-on's, with Anthy on.
if [[ $framework == fcitx5 ]]; then
  check "every type-back above was the add-on's" "$typed_backs" \
    "$(grep -c 'back into the keys typed' "$im_log" || true)"
fi

finish
