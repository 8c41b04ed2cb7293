# Sourced by the tests and benchmarks that run Mozc, which does not run as root:
# run as root, they hand the work to a user of their own, from a copy it can read.
user_copy_user=kkmozc

# user_copy BUILD: makes $copy, removed at exit, with the IBus engine and its
# component from BUILD in $copy/build, the component naming the copy's engine.
user_copy() {
  local build=$1
  id "$user_copy_user" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home "$user_copy_user"
  copy=$(mktemp -d /tmp/kanakeys-user.XXXXXX)
  trap 'rm -rf "$copy"' EXIT
  mkdir -p "$copy/build/ibus/build-component"
  cp -r "$build/libexec" "$copy/build/"
  cp -r "$build/ibus/schemas" "$copy/build/ibus/"
  sed "s|<exec>[^ ]*|<exec>$copy/build/libexec/kanakeys-ibus-engine|" \
    "$build/ibus/build-component/kanakeys.xml" >"$copy/build/ibus/build-component/kanakeys.xml"
}

# as_user COMMAND...: runs it as that user and exits with its status, once what it
# left running (Mozc's server outlives its session) is gone.
as_user() {
  local status=0
  chmod -R a+rX "$copy"
  runuser -u "$user_copy_user" -- "$@" || status=$?
  pkill -u "$user_copy_user" || true
  exit $status
}
