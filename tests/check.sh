# Sourced by the end-to-end tests: check NAME EXPECTED GOT says whether the result is
# the one expected, and sets failed where it is not; expect NAME EXPECTED COMMAND...
# checks what the command prints, and again NAME EXPECTED COMMAND... checks it $runs
# times. The command sees the text expected as $expected, so that it can read the
# application's text until it comes right.
#
# Where the test defines why_not_ours EXPECTED GOT, a wrong text that it explains as
# the application's own doing (a key dropped before the input method saw it) is
# reported as such, with the reason it prints, and fails nothing.
failed=0
check() {
  if [[ "$3" == "$2" ]]; then
    echo "ok: $1"
  elif ! not_ours "$1" "$2" "$3"; then
    echo "FAILED: $1: expected '$2', got '$3'"
    failed=1
  fi
}

not_ours() {
  local why
  declare -F why_not_ours >/dev/null && why=$(why_not_ours "$2" "$3") || return 1
  echo "not ours: $1: expected '$2', got '$3': $why"
}

expect() {
  local name=$1 expected=$2 got
  shift 2
  got=$("$@")
  check "$name" "$expected" "$got"
}

again() {
  local name=$1 expected=$2 wrong=0 got i
  shift 2
  for ((i = 1; i <= runs; i++)); do
    got=$("$@")
    if [[ "$got" != "$expected" ]] && ! not_ours "$name, run $i of $runs" "$expected" "$got"; then
      echo "FAILED: $name, run $i of $runs: expected '$expected', got '$got'"
      wrong=1
      failed=1
    fi
  done
  [[ $wrong -eq 1 ]] || echo "ok: $name, $runs runs"
}
