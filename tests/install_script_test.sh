#!/usr/bin/env bash
# scripts/install.sh on a bare machine with an input method framework, as a user of
# its own with sudo, in a root of its own with the network:
#   KANAKEYS_ROOT_NET=1 KANAKEYS_ROOT_DEPS=none \
#     scripts/fresh_root_test.sh 12 tests/install_script_test.sh fcitx5|ibus
# Installs the framework as a desktop has it, starts it in a session of that user's
# under Xvfb, runs scripts/install.sh there, and checks that the framework it
# restarted has the fix at once.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
framework=${1:?usage: tests/install_script_test.sh fcitx5|ibus}

if [[ ${2:-} != --session ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-script: makes a user and installs packages, so runs as root in a root of its own" >&2
    exit 1
  fi
  echo "install-script: installing $framework as a desktop has it"
  apt-get -qq update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$framework" sudo dbus dbus-daemon xvfb xauth >/dev/null
  id typist >/dev/null 2>&1 || useradd -m -s /bin/bash typist
  echo 'typist ALL=(ALL) NOPASSWD: ALL' >/etc/sudoers.d/typist
  rm -rf /home/typist/kanakeys
  cp -a . /home/typist/kanakeys
  chown -R typist: /home/typist/kanakeys
  # A display of its own, away from any other on the machine's network.
  exec su - typist -c "cd kanakeys && xvfb-run -n $((RANDOM % 5000 + 200)) \
    dbus-run-session -- tests/install_script_test.sh $framework --session"
fi

# As the user, in their session.
log=$HOME/$framework.log
wait_for() {
  local _
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
engine_running() {
  local cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    [[ $(tr '\0' ' ' 2>/dev/null <"$cmdline") == /usr/lib/ibus-kanakeys/kanakeys-ibus-engine* ]] &&
      return 0
  done
  return 1
}
if [[ $framework == fcitx5 ]]; then
  fcitx5 --disable=classicui,notificationitem,kimpanel,clipboard >"$log" 2>&1 &
  wait_for dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 /controller \
    org.fcitx.Fcitx.Controller1.State
  scripts/install.sh
  # The fcitx5 that was running restarts in place, and loads the add-on.
  if ! wait_for grep -q 'Loaded addon kanakeys' "$log"; then
    echo "install-script: fcitx5 did not load the add-on after scripts/install.sh" >&2
    cat "$log" >&2
    exit 1
  fi
else
  ibus-daemon --xim --panel=disable --emoji-extension=disable >"$log" 2>&1 &
  wait_for ibus list-engine
  scripts/install.sh --add-source
  # The ibus-daemon that was running restarts, finds the engine, has it in its
  # list, and starts it.
  if ! wait_for bash -c 'ibus list-engine | grep -q "kanakeys - "' ||
      ! wait_for bash -c 'ibus engine kanakeys && [[ $(ibus engine) == kanakeys ]]' ||
      ! wait_for engine_running; then
    echo "install-script: ibus-daemon did not take the engine after scripts/install.sh" >&2
    cat "$log" >&2
    exit 1
  fi
  gsettings get org.freedesktop.ibus.general preload-engines | grep -q "'kanakeys'"
fi
echo "install-script: scripts/install.sh installed the fix under $framework, and it is loaded"
