#!/usr/bin/python3
# title_log.py WINDOW LOG: follows the title of a browser's window, which the fix-delay
# benchmark's page sets to "[its text]{its composition}", and adds each change to LOG
# as tests/report_log.py does, stamped as the X server's notice of it arrives. Runs
# until killed.
import os
import re
import sys
import time

from Xlib import X, display, error

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from report_log import ReportLog  # noqa: E402

screen = display.Display()
window = screen.create_resource_object("window", int(sys.argv[1], 0))
name = screen.intern_atom("_NET_WM_NAME")
utf8 = screen.intern_atom("UTF8_STRING")
log = ReportLog(sys.argv[2])
title = re.compile(r"\[(.*)\]\{(.*)\}", re.S)


def report(stamp=None):
    # In one request: the title may change between the two of get_full_property,
    # which then asks past its end.
    try:
        got = window.get_property(name, utf8, 0, 1 << 16)
    except error.XError:
        return
    match = title.search(got.value.decode("utf-8", "replace") if got else "")
    if match is None:
        return
    text, composition = match.groups()
    # The composition stands in the text too, at the cursor: the text's end here.
    if composition and text.endswith(composition):
        text = text[: -len(composition)]
    log.report(text, composition, stamp)


window.change_attributes(event_mask=X.PropertyChangeMask)
report()
while True:
    event = screen.next_event()
    if event.type == X.PropertyNotify and event.atom == name:
        report(time.monotonic())
