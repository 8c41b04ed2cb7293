#!/usr/bin/env bash
# soak.sh [--no-load] [--build DIR] [--out DIR] N: runs the end-to-end tests that
# type into real applications (tests/apps_test.sh under fcitx5, under IBus and with
# Mozc hosted by the IBus engine, and tests/gnome_test.sh) N times each, in turn,
# while every core is kept busy, and
# prints for each application and case how many runs it had and how each failure
# went: the text lost, doubled, out of order, the key's change not made, or other.
#
# The load is this project built from scratch with every core, over and over, in a
# scratch build folder of its own; it stops when this script ends. --no-load runs
# the tests on the machine as it is. The tests run on DIR (build-soak by default),
# built from the tree first. Each test's output is kept in the --out folder (a new
# one under /tmp by default), with how long each text took to settle.
# Not part of ./test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
load=1 build=$root/build-soak out=
while [[ $# -gt 1 ]]; do
  case $1 in
    --no-load) load=0 ;;
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    *) break ;;
  esac
  shift
done
n=${1:?usage: soak.sh [--no-load] [--build DIR] [--out DIR] N}
[[ -n $out ]] || out=$(mktemp -d /tmp/kanakeys-soak.XXXXXX)
mkdir -p "$out"

echo "== building $build from the tree: $(git -C "$root" log -1 --format=%h)," \
  "$(git -C "$root" status --short | wc -l) files changed since"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$out/build.log"
cmake --build "$build" --parallel "$(nproc)" >>"$out/build.log"

loader=
scratch=
sampler=
stop_load() {
  if [[ -n $sampler ]]; then
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    sampler=
  fi
  if [[ -n $loader ]]; then
    # The loop runs in a process group of its own: end it and its compilers.
    kill -- "-$loader" 2>/dev/null || true
    wait "$loader" 2>/dev/null || true
    loader=
  fi
  [[ -z $scratch ]] || rm -rf "$scratch" || true
}
trap stop_load EXIT
if [[ $load -eq 1 ]]; then
  scratch=$(mktemp -d /tmp/kanakeys-soak-load.XXXXXX)
  echo "== load: building the project from scratch in $scratch with $(nproc) jobs, over and over"
  setsid bash -c '
    while :; do
      rm -rf "$1"/b
      cmake -S "$2" -B "$1"/b -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1 || sleep 1
      cmake --build "$1"/b --parallel "$(nproc)" >/dev/null 2>&1 || true
    done' load "$scratch" "$root" &
  loader=$!
  sleep 10
else
  echo "== no load"
fi
# The load average over the tests, every 10 s.
while :; do cut -d' ' -f1 /proc/loadavg >>"$out/load"; sleep 10; done &
sampler=$!

for ((run = 1; run <= n; run++)); do
  for test in fcitx5 ibus ibus-mozc gnome; do
    log=$out/$test.$run.log
    echo "== run $run of $n: $test, load $(cut -d' ' -f1-3 /proc/loadavg)"
    start=$SECONDS
    status=0
    if [[ $test == gnome ]]; then
      # A display of its own, away from the one another run of the test may use.
      KANAKEYS_XWAYLAND_DISPLAY=${KANAKEYS_XWAYLAND_DISPLAY:-317} \
        "$root/tests/gnome_test.sh" "$build" "$build/tests/libxwayland_display.so" >"$log" 2>&1 || status=$?
    elif [[ $test == ibus-mozc ]]; then
      # As a user of its own, who cannot write the settle log here.
      "$root/tests/apps_test.sh" "$build" "$test" >"$log" 2>&1 || status=$?
    else
      KANAKEYS_SETTLE_LOG=$out/$test.$run.settle \
        "$root/tests/apps_test.sh" "$build" "$test" >"$log" 2>&1 || status=$?
    fi
    echo "$test $run $status $((SECONDS - start))" >>"$out/runs"
    echo "   exit $status after $((SECONDS - start)) s: $(grep -c '^ok: ' "$log" || true) ok," \
      "$(grep -c '^FAILED: ' "$log" || true) FAILED"
  done
done
stop_load

echo "== results (logs in $out)"
python3 - "$out" <<'PY'
# Sorts the tests' lines "ok: NAME[, N runs]" and "FAILED: NAME[, run i of n]:
# expected 'X', got 'Y'" by application (NAME up to ": ") and case.
import collections, pathlib, re, sys

out = pathlib.Path(sys.argv[1])
# The kana the tests type, and the keys that type them.
kana_keys = [("ありがとう", "3lt@s4"), ("ほーろ", "-\\")]
# "dropped": a key the application dropped before fcitx5 saw its press, which the
# tests report as the application's ("not ours") and fail nothing for.
kinds = ["lost", "doubled", "order", "not made", "other", "dropped"]


def kind(name, expected, got):
    typed, fixed = expected, expected
    for kana, keys in kana_keys:
        typed = typed.replace(kana, keys)
        fixed = fixed.replace(keys, kana)
    if "left alone" not in name and got != expected and got in (typed, fixed):
        return "not made"  # the text stands as it did before the key
    if ("left alone" not in name and expected.isascii() and got
            and not any(c.isascii() and c.isalpha() for c in got)):
        return "not made"  # a type-back: the input method's kana left
    want, have = collections.Counter(expected), collections.Counter(got)
    if have == want:
        return "order"
    if not have - want:
        return "lost"
    if not want - have:
        return "doubled"
    return "other"


def case(test, name):
    # A case checked once in each of several runs names its run: one case.
    name = re.sub(r", run \d+$", "", name)
    return (test, *name.split(": ", 1)) if ": " in name else (test, name, "")


ok_line = re.compile(r"^ok: (.*?)(?:, (\d+) runs)?$")
failed_line = re.compile(r"^FAILED: (.*?)(?:, run \d+ of (\d+))?: expected '(.*)', got '(.*)'$")
not_ours_line = re.compile(r"^not ours: (.*?)(?:, run \d+ of (\d+))?: expected '(.*)', got '(.*)': ")
runs = collections.Counter()
failures = collections.defaultdict(collections.Counter)
texts = collections.defaultdict(collections.Counter)
counted = set()
for log in sorted(out.glob("*.log")):
    test = log.name.split(".")[0]
    if test == "build":
        continue
    for line in log.read_text(errors="replace").splitlines():
        if m := ok_line.match(line):
            key = case(test, m[1])
            runs[key] += int(m[2] or 1)
        elif m := not_ours_line.match(line):
            key = case(test, m[1])
            # A case run once prints this line in place of its ok line.
            if not m[2]:
                runs[key] += 1
            failures[key]["dropped"] += 1
            texts[key][("dropped", m[3], m[4])] += 1
        elif m := failed_line.match(line):
            key = case(test, m[1])
            # A case run n times prints a line for each run that failed.
            if m[2]:
                if (log, key) not in counted:
                    counted.add((log, key))
                    runs[key] += int(m[2])
            else:
                runs[key] += 1
            k = kind(m[1], m[3], m[4])
            failures[key][k] += 1
            texts[key][(k, m[3], m[4])] += 1

print(f"{'test':7} {'application':18} {'case':44} {'runs':>5} " + " ".join(f"{k:>8}" for k in kinds))
for key in sorted(runs):
    print(f"{key[0]:7} {key[1]:18} {key[2][:44]:44} {runs[key]:5} "
          + " ".join(f"{failures[key][k]:8}" for k in kinds))
total = sum(runs.values())
failed = sum(sum(v for k, v in c.items() if k != "dropped") for c in failures.values())
dropped = sum(c["dropped"] for c in failures.values())
print(f"in all: {total} runs of a case, {failed} failed, {dropped} with a key the application dropped")
for key in sorted(texts):
    for (k, expected, got), count in sorted(texts[key].items()):
        print(f"  {key[0]} {key[1]}: {key[2]}: {k}, {count}x: expected '{expected}', got '{got}'")
print("by application (test, application: runs of its cases, failed):")
apps = collections.defaultdict(lambda: [0, 0])
for key in runs:
    apps[key[:2]][0] += runs[key]
    apps[key[:2]][1] += sum(v for k, v in failures[key].items() if k != "dropped")
for (test, app), (n, bad) in sorted(apps.items()):
    print(f"  {test} {app}: {n}, {bad} failed")
print("test runs (test, run, exit status, seconds):")
print((out / "runs").read_text(), end="")
loads = [float(x) for x in (out / "load").read_text().split()] if (out / "load").exists() else []
if loads:
    print(f"load average (1 min) over the tests: mean {sum(loads) / len(loads):.1f}, "
          f"least {min(loads):.1f}, most {max(loads):.1f}, on {__import__('os').cpu_count()} cores")
PY
