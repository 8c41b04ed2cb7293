#!/usr/bin/env bash
# The fix with a real Japanese input method, Anthy and Mozc, each set to kana typing:
# the keys typed with the input method off go again into its composition, so that
# Space converts them and Enter commits the kanji, in a Qt line edit, GTK 3 and GTK 4
# entries and xterm over XIM; and English typed with it on comes back as the keys. mozc_server will not run as root, so as root the test runs itself
# as an unprivileged user of its own, under Xvfb and a D-Bus session.
set -euo pipefail
build=$1
probe=$2
user=kanakeys-test

clients="qt gtk gtk4 terminal"

if [[ -z "${KANAKEYS_WORK:-}" ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/usr" --component fcitx5 >/dev/null
  # Copies, so that the user can run them wherever the build lies.
  mkdir "$work/bin"
  here=$(dirname "$0")
  cp "$0" "$here/fcitx5_session.sh" "$here/check.sh" "$here/gtk_probe.py" "$probe" "$work/bin/"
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
    KANAKEYS_IMS="${KANAKEYS_IMS:-anthy mozc}" KANAKEYS_CLIENTS="${KANAKEYS_CLIENTS:-$clients}" \
    KANAKEYS_BENCH="${KANAKEYS_BENCH:-}" \
    HOME="$work/home" xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- \
    "$work/bin/$(basename "$0")" "$work" "$work/bin/$(basename "$probe")" || status=$?
  exit "$status"
fi

work=$KANAKEYS_WORK
source "$work/bin/fcitx5_session.sh"
trap stop_all EXIT

# set_up IM TYPING: a fresh home whose fcitx5 profile has the Japanese keyboard and
# the input method, with the input method set to that typing (kana or romaji).
set_up() {
  local im=$1 typing=$2
  rm -rf "$work/home"
  mkdir -p "$work/home/.config/fcitx5/conf" "$work/home/.config/mozc"
  profile_with "$im" >"$work/profile"
  case $im-$typing in
    anthy-kana) printf '[General]\nTypingMethod=Kana\n' >"$work/home/.config/fcitx5/conf/anthy.conf" ;;
    anthy-romaji) printf '[General]\nTypingMethod=Romaji\n' >"$work/home/.config/fcitx5/conf/anthy.conf" ;;
    # Mozc's configuration is a protocol buffer; field 40, preedit_method, is 1 for kana.
    mozc-kana) printf '\xc0\x02\x01' >"$work/home/.config/mozc/config1.db" ;;
    mozc-romaji) printf '\xc0\x02\x00' >"$work/home/.config/mozc/config1.db" ;;
  esac
}

# start IM TYPING [ADD-ON SETTINGS]
start() {
  set_up "$1" "$2"
  [[ -n ${3:-} ]] && printf '%s\n' "$3" >"$work/home/.config/fcitx5/conf/kanakeys.conf"
  run_fcitx5 "$work/profile"
  if [[ $1 == mozc ]]; then
    # The first use of Mozc starts its server; have it up before typing.
    /usr/lib/mozc/mozc_server >/dev/null 2>&1 &
    mozc=$!
    for _ in $(seq 100); do
      [[ -e $HOME/.config/mozc/.session.ipc ]] && break
      sleep 0.1
    done
    sleep 1
  fi
}

# Ends fcitx5 and Mozc, first showing what fcitx5 said where a check has failed.
stop() {
  stop_fcitx5
  if [[ $failed -ne 0 ]]; then
    grep -v '^D' "$work/fcitx5.log" | grep -v '^I' | tail -20 || true
    grep 'kanakeys' "$work/fcitx5.log" | tail -20 || true
  fi
  [[ -n ${mozc:-} ]] && { kill "$mozc" 2>/dev/null || true; }
  wait "${mozc:-}" 2>/dev/null || true
  mozc=
  sleep 0.5
}

# A window to move the focus to and back.
xterm -geometry 20x2+400+400 -class kanakeyselsewhere &
elsewhere=$(timeout 20 xdotool search --sync --onlyvisible --class kanakeyselsewhere | head -n 1)

# With KANAKEYS_BENCH set, times how long the add-on takes to type a run of 200 keys
# again, and one longer than ComposeLimit, into each input method, and stops there.
if [[ -n ${KANAKEYS_BENCH:-} ]]; then
  keys=$(printf 'i-yb@%.0s' $(seq 60))
  for im in $KANAKEYS_IMS; do
    start "$im" kana
    for count in 200 300; do
      try lineedit_probe "type:${keys:0:count} Henkan_Mode" "$probe" >/dev/null
      { grep -o "typed [0-9]* keys again in [0-9.]* ms" "$work/fcitx5.log" || echo "nothing typed again"; } | tail -n 1 |
        sed "s/^/bench: $im, a run of $count keys: /"
      { grep -c 'committing the kana' "$work/fcitx5.log" || true; } |
        sed "s/^/bench: $im, fixes that fell back to committing the kana so far: /"
    done
    stop
  done
  exit 0
fi

for im in ${KANAKEYS_IMS:-anthy mozc}; do
  start "$im" kana
  for client in $KANAKEYS_CLIENTS; do
    case $client in
      qt) run=("$probe"); class=lineedit_probe ;;
      gtk) run=(yad --entry --title=probe --text=probe); class=yad ;;
      gtk4) run=(/usr/bin/python3 "$work/bin/gtk_probe.py" gtk4probe --print); class=gtk4probe ;;
      terminal) run=(terminal); class=kanakeysterm ;;
    esac
    check "$im $client: fix, Space, Enter" "日本語" \
      "$(try "$class" "type:i-yb@ Henkan_Mode space Return" "${run[@]}")"
    check "$im $client: text before the run stays" "ok 日本語" \
      "$(try "$class" "type:ok space type:i-yb@ Henkan_Mode space Return" "${run[@]}")"
    # After the undo the input method is off again: x stays x.
    check "$im $client: undo" "i-yb@x" \
      "$(try "$class" "type:i-yb@ Henkan_Mode Henkan_Mode type:x" "${run[@]}")"
    # English typed with the input method on, its Space converting: Shift+変換 turns
    # it back into the keys and the input method off.
    check "$im $client: typed back" "git status" \
      "$(try "$class" "call:im_on type:git space type:status shift+Henkan_Mode" "${run[@]}")"
  done
  check "$im qt: a URL typed back" "http://a.jp/x" \
    "$(try lineedit_probe "call:im_on type:http://a.jp/x shift+Henkan_Mode" "$probe")"
  check "$im qt: Japanese typed right stays, English after it typed back" "日本語git" \
    "$(try lineedit_probe "call:im_on type:i-yb@ space type:git shift+Henkan_Mode" "$probe")"
  # The key again puts back what the input method made, its composition as kana.
  got=$(try lineedit_probe "call:im_on type:git space type:status shift+Henkan_Mode shift+Henkan_Mode Return" "$probe")
  check "$im qt: the type-back taken back" "made by $im" \
    "$([[ $got == ?*とかちかなと && $got != git* ]] && echo "made by $im" || echo "$got")"
  # Each of them above was the add-on's doing, with the input method on.
  check "$im: every type-back above" "$(($(wc -w <<<"$KANAKEYS_CLIENTS") + 3))" \
    "$(grep -c 'back into the keys typed' "$work/fcitx5.log" || true)"
  check "$im qt: selection" "xxありがとう" \
    "$(try lineedit_probe "type:xx3lt@s4 shift+Left shift+Left shift+Left shift+Left shift+Left shift+Left Henkan_Mode Return" "$probe")"
  # The add-on says so where it commits the kana instead.
  check "$im: every fix above went into the composition" 0 \
    "$(grep -c 'committing the kana' "$work/fcitx5.log" || true)"
  # Anthy 5.0 gives the ろ key ー at times, even typed by hand; then the add-on
  # commits the kana instead, and the text is the same.
  check "$im qt: the ¥ and ろ keys" "ーほろ" \
    "$(try lineedit_probe "call:yen_key minus backslash Henkan_Mode Return" "$probe")"
  if [[ $im == mozc ]]; then
    check "$im: the ¥ and ろ keys went into the composition" 0 \
      "$(grep -c 'committing the kana' "$work/fcitx5.log" || true)"
  fi
  stop

  # Typing by romaji, the input method shows other letters: the kana are committed.
  start "$im" romaji
  check "$im qt: romaji typing commits the kana" "にほんご" \
    "$(try lineedit_probe "type:i-yb@ Henkan_Mode" "$probe")"
  check "$im terminal: romaji typing commits the kana" "にほんご" \
    "$(try kanakeysterm "type:i-yb@ Henkan_Mode" terminal)"
  stop

  # Fixing while typing: the input method comes on by itself, the keys typed on
  # compose on, and the fix key takes it all back.
  if [[ $im == anthy ]]; then
    start "$im" kana AutoFix=True
    check "$im qt: the fix while typing, the keys composed on" "ok ありがとうにのすす" \
      "$(try lineedit_probe "type:ok space type:3lt@s4ikrr Return" "$probe")"
    check "$im qt: the fix key takes the fix while typing back" "ok 3lt@s4ikrrx" \
      "$(try lineedit_probe "type:ok space type:3lt@s4ikrr Henkan_Mode type:x" "$probe")"
    stop
  fi
done

finish
