# Sourced by the end-to-end tests: check NAME EXPECTED GOT says whether the result is
# the one expected, and sets failed where it is not.
failed=0
check() {
  if [[ "$3" == "$2" ]]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected '$2', got '$3'"
    failed=1
  fi
}
