#!/usr/bin/python3
# key_delay.py LOG IMLOG NAME KEY BEFORE AFTER...: times how long an application
# takes to report its text after a key. Waits until the application's report log
# (tests/report_log.py) has shown BEFORE unchanged for a moment, then for each AFTER
# presses KEY and releases it 20 ms later through XTest, and waits for the first
# report since the press that shows AFTER. A state is the text, or the text, a tab
# and the composition. Both times are on the monotonic clock: the key's taken here,
# the report's by the application's side as it came.
#
# Prints a line a step, its fields: NAME; the step's number; the milliseconds from
# the release to AFTER (negative where it came while the key was down; "-" if it
# never came within 5 s); from the press to AFTER; whether a state came between (the
# deletion reported as a step of its own); then from the input method's log (IMLOG,
# fcitx5's or the IBus engine's debug lines, stamped on the wall clock to the
# microsecond or the millisecond), when it had the release (fcitx5's key trace) and
# when the fix wrote its text, and whether its time for the client to show the
# deletion ran out first ("-" where the log has none); last, from the release to the
# first change reported.
import re
import sys
import time

from Xlib import XK, X, display
from Xlib.ext import xtest

log_path, im_log_path, name, key, before = sys.argv[1:6]
afters = sys.argv[6:]
screen = display.Display()
code = screen.keysym_to_keycode(XK.string_to_keysym(key))


def unescape(field):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n"}.get(m.group(1), m.group(1)), field)


# A state to wait for, as given: "TEXT" or "TEXT<tab>COMPOSITION".
def state(wanted):
    text, _, composition = wanted.partition("\t")
    return text, composition


class Reports:
    def __init__(self, path):
        self.file = open(path, "rb")
        self.last = None

    def new(self):
        for line in self.file.readlines():
            # A line still being written is read whole the next time.
            if not line.endswith(b"\n"):
                self.file.seek(-len(line), 1)
                break
            stamp, text, composition = line.decode("utf-8").rstrip("\n").split("\t")
            self.last = (float(stamp), (unescape(text), unescape(composition)))
            yield self.last


reports = Reports(log_path)
im_log = open(im_log_path, encoding="utf-8", errors="replace")
im_log.seek(0, 2)

# The text as typed, once it has stood 300 ms.
wanted = state(before)
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    list(reports.new())
    if reports.last and reports.last[1] == wanted and time.monotonic() - reports.last[0] >= 0.3:
        break
    time.sleep(0.01)
else:
    print(f"{name}\t0\tnot ready: {reports.last[1] if reports.last else None!r}", flush=True)
    sys.exit(1)


# The wall clock of the input method's log, as the monotonic clock: "HH:MM:SS.ffffff".
def monotonic_of(clock, wall, mono):
    h, m, s = clock.split(":")
    day = time.localtime(wall)
    midnight = time.mktime((day.tm_year, day.tm_mon, day.tm_mday, 0, 0, 0, 0, 0, -1))
    return midnight + int(h) * 3600 + int(m) * 60 + float(s) - wall + mono


stamp_of_line = re.compile(r"(\d\d:\d\d:\d\d\.\d+)")
# fcitx5's key trace names 変換 Henkan.
release_line = re.compile(r"rawKey: Key\(%s .*Release:1" % ("Henkan" if key == "Henkan_Mode" else re.escape(key)))
for step, after in enumerate(afters, 1):
    wanted = state(after)
    pressed = time.monotonic()
    xtest.fake_input(screen, X.KeyPress, code)
    screen.sync()
    time.sleep(0.02)
    xtest.fake_input(screen, X.KeyRelease, code)
    released, wall = time.monotonic(), time.time()
    screen.sync()
    done = first = None
    between = False
    deadline = released + 5
    while done is None and time.monotonic() < deadline:
        for stamp, got in reports.new():
            if stamp < pressed:
                continue
            first = stamp if first is None else first
            if got == wanted:
                done = stamp
                break
            between = True
        time.sleep(0.002)
    im_release = im_write = None
    timed_out = False
    for line in im_log.readlines():
        found = stamp_of_line.search(line)
        if found is None:
            continue
        at = monotonic_of(found.group(1), wall, released)
        if im_release is None and release_line.search(line) and at >= pressed:
            im_release = at
        if "time to take the characters out is up" in line:
            timed_out = True
        if "writing the text in the characters' place" in line and im_write is None:
            im_write = at

    def ms(at):
        return "-" if at is None else f"{(at - released) * 1000:.1f}"
    from_press = "-" if done is None else f"{(done - pressed) * 1000:.1f}"
    print(f"{name}\t{step}\t{ms(done)}\t{from_press}\t{int(between)}\t{ms(im_release)}\t{ms(im_write)}\t{int(timed_out)}"
          f"\t{ms(first)}", flush=True)
    if done is None:
        sys.exit(1)
