# Sourced by the end-to-end tests that read an application's text as it reports it,
# pressing nothing, until it comes right or stands.
# How the text is read after a case's last key (settled), in milliseconds: it
# must come right within $settle_bound, a text other than the one expected is taken
# as it is once it has stood unchanged for $settle_quiet, and the text expected must
# stand for $settle_hold, so that a fault that spoils it a moment later (a commit
# doubled) shows. A case whose text expected is also what stood before its last key
# (an undo, a field left alone) sets hold to $settle_hold_before: only a text that
# holds that long after the key says that the key changed nothing. A loaded 2-core
# machine can take seconds; a quiet one takes a tenth or two.
settle_bound=${KANAKEYS_SETTLE_BOUND:-10000}
settle_quiet=${KANAKEYS_SETTLE_QUIET:-3000}
settle_hold=300
settle_hold_before=1000
hold=$settle_hold

# millis: the time now in milliseconds.
millis() { local t=${EPOCHREALTIME/[.,]/}; printf '%s' "$((10#$t / 1000))"; }

# settled READER: reads the text with READER over and over, pressing nothing, and
# prints it once it is $expected (set by check.sh's expect and again) and has stood
# $hold ms, or once another text has stood $settle_quiet ms unchanged, or at
# $settle_bound ms, whatever it is then.
settled() {
  local reader=$1 text last= start now changed first=1
  start=$(millis)
  while :; do
    text=$("$reader")
    now=$(millis)
    if [[ $first -eq 1 || $text != "$last" ]]; then
      changed=$now last=$text first=0
    fi
    if [[ $text == "${expected-}" ]]; then
      ((now - changed >= hold)) && break
    elif ((now - changed >= settle_quiet)); then
      break
    fi
    ((now - start >= settle_bound)) && break
    sleep 0.05
  done
  # KANAKEYS_SETTLE_LOG=FILE notes there how long each text took to settle.
  [[ -z ${KANAKEYS_SETTLE_LOG:-} ]] ||
    printf '%s ms\t%s\t%s\n' "$((now - start))" "${expected-}" "$text" >>"$KANAKEYS_SETTLE_LOG"
  printf '%s' "$text"
}

# emptied READER: after the keys that empty the field or end the line, waits until
# READER reads nothing, so that the next case starts on an empty one.
emptied() {
  local text
  text=$(expected= hold=0 settled "$1")
  [[ -z $text ]] || echo "not emptied: '$text'" >&2
}
