#!/usr/bin/python3
# atspi_log.py APP LOG: follows the text-changed events that APP (its name as
# accessibility knows it) sends through accessibility from its editable text, and
# adds the text after each to LOG as tests/report_log.py does, stamped as the event
# arrives. The text is read from the application at once: events' offsets cannot be
# trusted (GTK 4's text view gives an insertion at the end as -1). A change that an
# application makes in two steps may be read whole with the event of its first, and
# then counts from that event. Runs until killed.
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from report_log import ReportLog  # noqa: E402

app, log = sys.argv[1], ReportLog(sys.argv[2])
# The end of a paragraph or of an editor's body, which is no part of what was typed.
ENDS = "\n\ufffc"


def changed(event):
    stamp = time.monotonic()
    source = event.source
    try:
        if source.get_application().get_name() != app or not source.get_state_set().contains(
                Atspi.StateType.EDITABLE):
            return
        text = Atspi.Text.get_text(source, 0, Atspi.Text.get_character_count(source))
    except gi.repository.GLib.Error:
        return
    log.report(text.rstrip(ENDS), "", stamp)


listener = Atspi.EventListener.new(changed)
listener.register("object:text-changed")
Atspi.event_main()
