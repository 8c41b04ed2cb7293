#!/usr/bin/env bash
# Installs the fix where it was typed for the input method framework this session
# runs: finds fcitx5 or IBus (and GNOME Shell), installs what building that part
# needs, builds kanakeys and that front-end's Debian package, installs them and
# restarts the framework so that the fix works at once. Run it as yourself: it asks
# sudo for what needs root.
#   --framework fcitx5|ibus  that one, whatever the session runs
#   --add-source             under IBus, adds the engine to the input sources too
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

usage() {
  echo "usage: scripts/install.sh [--framework fcitx5|ibus] [--add-source]" >&2
  exit 2
}
framework=
add_source=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --framework)
      [[ ${2:-} == fcitx5 || ${2:-} == ibus ]] || usage
      framework=$2
      shift 2 ;;
    --add-source) add_source=1; shift ;;
    *) usage ;;
  esac
done
say() { echo "install: $*"; }
if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} ]]; then
  echo "install: run it as yourself, without sudo: it restarts your input method, and" \
    "asks sudo only to install the packages" >&2
  exit 2
fi

# running NAME: whether a process of this user runs the program NAME.
running() {
  local proc
  for proc in /proc/[0-9]*; do
    [[ -O $proc && $(cat "$proc/comm" 2>/dev/null) == "$1" ]] && return 0
  done
  return 1
}

gnome=0
if running gnome-shell || [[ ${XDG_CURRENT_DESKTOP:-} == *GNOME* ]]; then
  gnome=1
fi
if [[ -z $framework ]]; then
  # A running daemon first; where both run, the one the applications are pointed
  # at; else what the session is set to start.
  fcitx5=0 ibus=0
  running fcitx5 && fcitx5=1
  running ibus-daemon && ibus=1
  if [[ $fcitx5 -eq 1 && $ibus -eq 1 ]]; then
    case "${XMODIFIERS:-} ${GTK_IM_MODULE:-} ${QT_IM_MODULE:-}" in
      *fcitx*) ibus=0 ;;
      *) [[ $gnome -eq 1 || "${XMODIFIERS:-}" == *ibus* ]] && fcitx5=0 ;;
    esac
  fi
  if [[ $fcitx5 -eq 1 && $ibus -eq 0 ]]; then
    framework=fcitx5
  elif [[ $ibus -eq 1 && $fcitx5 -eq 0 ]]; then
    framework=ibus
  else
    case "${XMODIFIERS:-} ${GTK_IM_MODULE:-} $(cat ~/.xinputrc 2>/dev/null)" in
      *fcitx*) framework=fcitx5 ;;
      *ibus*) framework=ibus ;;
    esac
    [[ -z $framework && $gnome -eq 1 ]] && framework=ibus
  fi
fi
if [[ -z $framework ]]; then
  echo "install: this session runs neither fcitx5 nor IBus; say which with" \
    "--framework fcitx5 or --framework ibus" >&2
  exit 1
fi
say "the input method framework here is $framework$([[ $gnome -eq 1 ]] && echo ", under GNOME Shell")"

say "building kanakeys and $framework-kanakeys (scripts/package.sh --only $framework)"
scripts/package.sh --only "$framework" --no-lintian
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
debs=("./kanakeys_${version}_$arch.deb" "./$framework-kanakeys_${version}_$arch.deb")
say "installing ${debs[*]#./}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get -o DPkg::Lock::Timeout=600 install -y --reinstall --no-install-recommends "${debs[@]}"

left=()
if [[ $framework == fcitx5 ]]; then
  # fcitx5 restarts in place, with the options it was started with.
  if running fcitx5; then
    if dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 /controller \
        org.fcitx.Fcitx.Controller1.Restart >/dev/null 2>&1; then
      say "restarted fcitx5: press 変換 (Henkan) after keys typed with the input method off"
    else
      fcitx5 -r -d >/dev/null 2>&1
      say "started fcitx5 again (fcitx5 -r -d): press 変換 (Henkan) after keys typed" \
        "with the input method off"
    fi
  else
    left+=("start fcitx5 (fcitx5 -d, or log in again) to have the fix")
  fi
else
  if running ibus-daemon && ibus restart >/dev/null 2>&1; then
    say "restarted ibus-daemon (ibus restart)"
  else
    left+=("start IBus (ibus-daemon -drx, or log in again) to have the fix")
  fi
  source="日本語 (かなキー) / Japanese (kanakeys)"
  if [[ $gnome -eq 1 ]]; then
    sources=$(gsettings get org.gnome.desktop.input-sources sources 2>/dev/null || true)
    if [[ $sources == *"'kanakeys'"* ]]; then
      say "the input source $source is there already"
    elif [[ $add_source -eq 1 ]]; then
      case $sources in
        "" | "@a(ss) []" | "[]") sources="[('ibus', 'kanakeys')]" ;;
        *) sources="${sources%]}, ('ibus', 'kanakeys')]" ;;
      esac
      gsettings set org.gnome.desktop.input-sources sources "$sources"
      say "added the input source $source"
    else
      left+=("add the input source: Settings → Keyboard → Input Sources → + → Japanese → $source (or run this again with --add-source)")
    fi
  else
    engines=$(gsettings get org.freedesktop.ibus.general preload-engines 2>/dev/null || true)
    if [[ $engines == *"'kanakeys'"* ]]; then
      say "the input method $source is there already"
    elif [[ $add_source -eq 1 ]]; then
      case $engines in
        "" | "@as []" | "[]") engines="['kanakeys']" ;;
        *) engines="${engines%]}, 'kanakeys']" ;;
      esac
      gsettings set org.freedesktop.ibus.general preload-engines "$engines"
      say "added the input method $source to IBus's (preload-engines)"
    else
      left+=("add the input method: ibus-setup → Input Method → Add → Japanese → $source (or run this again with --add-source)")
    fi
  fi
fi
if [[ ${#left[@]} -eq 0 ]]; then
  say "done; nothing is left to do"
else
  say "done; left for you:"
  printf '  - %s\n' "${left[@]}"
fi
