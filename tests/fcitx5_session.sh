# Sourced by the end-to-end tests of the add-on, already under Xvfb and a D-Bus
# session: installs the add-on from the build into a temporary folder, gives
# fcitx5 the tests' profile, starts fcitx5 and waits for it to load the add-on.
# Sets $work and cleans it up.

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
  rm -rf "$work" 2>/dev/null || true
}

# start_fcitx5 BUILD
start_fcitx5() {
  local build=$1
  work=$(mktemp -d)
  trap stop_all EXIT
  cmake --install "$build" --prefix "$work/usr" --component fcitx5 >/dev/null
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_CONFIG_HOME/fcitx5" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  cp "$(dirname "${BASH_SOURCE[0]}")/fcitx5_profile" "$XDG_CONFIG_HOME/fcitx5/profile"

  setxkbmap jp
  local multiarch
  multiarch=$(ls -d "$work"/usr/lib/*/fcitx5)
  export FCITX_ADDON_DIRS=$multiarch:/usr/lib/${multiarch#"$work/usr/lib/"}
  export XDG_DATA_DIRS=$work/usr/share:/usr/share
  fcitx5 --disable=classicui,notificationitem,kimpanel,clipboard >"$work/fcitx5.log" 2>&1 &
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

failed=0
# check NAME EXPECTED GOT
check() {
  if [[ "$3" == "$2" ]]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected '$2', got '$3'"
    failed=1
  fi
}

# Prints what fcitx5 said, less its debug lines, if a check failed, and exits with
# the checks' status.
finish() {
  if [[ $failed -ne 0 ]]; then
    echo "fcitx5 said:"
    grep -v '^D' "$work/fcitx5.log" | tail -20
  fi
  exit $failed
}
