# Sourced by the end-to-end tests of the IBus engine on X11, already under Xvfb and a
# D-Bus session: starts ibus-daemon with the engine from the build as the input
# method of every input context. start_ibus sets $work and cleans it up.
source "$(dirname "${BASH_SOURCE[0]}")/fcitx5_session.sh"

# start_ibus BUILD: starts ibus-daemon and its XIM server with a home of their own in
# $work/home, finding the engine's component in the build.
start_ibus() {
  local build=$1
  work=$(mktemp -d)
  trap stop_all EXIT
  im_log=$work/ibus.log im_name=ibus-daemon
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
    XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  setxkbmap jp
  export IBUS_COMPONENT_PATH=$build/ibus/build-component:/usr/share/ibus/component
  # No dconf here: settings live in a file of this home, which the engines ibus-daemon
  # starts read too. Anthy types kana, as a kana typist has it. The engine's debug
  # lines say which client it serves.
  export GSETTINGS_BACKEND=keyfile G_MESSAGES_DEBUG=kanakeys
  # The engine's settings schema, compiled in the build.
  export GSETTINGS_SCHEMA_DIR=$build/ibus/schemas
  gsettings set org.freedesktop.ibus.engine.anthy.common typing-method 1
  # The engine hosts no Japanese engine unless a test says which.
  engine_conf ""
  # Verbose, so that the engine it starts keeps its standard error. The engines
  # IBus starts in Python (Anthy's) need the system's Python, whatever else is first
  # on the path.
  PATH=/usr/bin:$PATH ibus-daemon --xim --verbose --panel=disable --emoji-extension=disable \
    >"$im_log" 2>&1 &
  ibus_pid=$!
  use_engine kanakeys
  export XMODIFIERS=@im=ibus QT_IM_MODULE=ibus GTK_IM_MODULE=ibus LANG=C.UTF-8
}

# engine_conf LINES: the engine's settings under [Fix], in the settings file, which
# the engine moves over into GSettings as it starts; with no JapaneseEngine among
# them, it hosts none.
engine_conf() {
  local lines=$1
  [[ $lines == *JapaneseEngine=* ]] || lines+="${lines:+\n}JapaneseEngine=none"
  mkdir -p "$XDG_CONFIG_HOME/kanakeys"
  printf "[Fix]\n$lines\n" >"$XDG_CONFIG_HOME/kanakeys/ibus.conf"
}

# use_engine NAME: makes that engine every input context's, once ibus-daemon has it.
use_engine() {
  local _
  for _ in $(seq 100); do
    ibus engine "$1" 2>/dev/null && [[ $(ibus engine 2>/dev/null) == "$1" ]] && return 0
    sleep 0.1
  done
  echo "ibus-daemon did not take the engine $1"
  cat "$im_log"
  exit 1
}

# focus_ins: how many times the engine has had the focus.
focus_ins() { grep -c 'focus in from' "$im_log" || true; }

# after_focus_in COUNT: waits until the engine has had the focus more than COUNT
# times: an application's keys reach the engine only once it has.
after_focus_in() {
  local _
  for _ in $(seq 50); do
    (($(focus_ins) > $1)) && return 0
    sleep 0.1
  done
  echo "the engine never had the focus" >&2
}
