#!/usr/bin/env bash
# Installs the build into a staging folder, checks that every file a desktop needs
# is there, and validates the desktop entry and the AppStream metadata.
set -euo pipefail
build=$1
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

cmake --install "$build" --prefix "$staging/usr" >/dev/null
id=org.kanakeys.Kanakeys
share="$staging/usr/share"
expected=(
  "$staging/usr/bin/kanakeys"
  "$staging/usr/bin/kanakeys-convert"
  "$share/applications/$id.desktop"
  "$share/metainfo/$id.metainfo.xml"
  "$share/icons/hicolor/32x32/apps/$id.png"
  "$share/icons/hicolor/128x128/apps/$id.png"
  "$share/man/man1/kanakeys.1.gz"
  "$share/man/man1/kanakeys-convert.1.gz"
  "$staging/usr/lib/$(gcc -print-multiarch)/fcitx5/kanakeys.so"
  "$share/fcitx5/addon/kanakeys.conf"
  "$share/metainfo/$id.Fcitx5.metainfo.xml"
  "$staging/usr/lib/ibus-kanakeys/kanakeys-ibus-engine"
  "$share/ibus/component/kanakeys.xml"
  "$staging/usr/lib/ibus-kanakeys/kanakeys-ibus-setup"
  "$share/applications/ibus-setup-kanakeys.desktop"
  "$share/glib-2.0/schemas/org.kanakeys.ibus.gschema.xml"
)
missing=0
for file in "${expected[@]}"; do
  if [[ ! -s "$file" ]]; then
    echo "not installed: ${file#"$staging"}"
    missing=1
  fi
done
[[ $missing -eq 0 ]]

desktop-file-validate "$share/applications/$id.desktop" "$share/applications/ibus-setup-kanakeys.desktop"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" "$share/metainfo/$id.Fcitx5.metainfo.xml"
[[ "$("$staging/usr/bin/kanakeys-convert" 3lt@s4)" == "ありがとう" ]]
# ibus-daemon starts the engine by the component's exec, from where the package
# installs it; ibus-setup starts the preferences by the engine's setup, GNOME
# Settings by the desktop entry named after the engine.
/usr/bin/python3 - "$share/ibus/component/kanakeys.xml" "$(cmake -L -N "$build" |
  sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p')" "$share/applications/ibus-setup-kanakeys.desktop" <<'PY'
import configparser
import sys
import xml.etree.ElementTree as ET
component = ET.parse(sys.argv[1]).getroot()
assert component.findtext("exec") == sys.argv[2] + "/lib/ibus-kanakeys/kanakeys-ibus-engine --ibus", component.findtext("exec")
engine = component.find("engines/engine")
setup = sys.argv[2] + "/lib/ibus-kanakeys/kanakeys-ibus-setup"
assert engine.findtext("setup") == setup, engine.findtext("setup")
entry = configparser.ConfigParser(interpolation=None)
entry.read(sys.argv[3], encoding="utf-8")
assert entry["Desktop Entry"]["Exec"] == setup, entry["Desktop Entry"]["Exec"]
assert engine.findtext("name") == "kanakeys"
assert engine.findtext("longname") == "日本語 (かなキー) / Japanese (kanakeys)"
assert engine.findtext("layout") == "jp"
PY
