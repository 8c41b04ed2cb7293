#!/usr/bin/python3
# An IBus panel for the engine's end-to-end tests, in place of the one ibus-daemon
# starts (run it with --panel=disable): takes the panel's name on the session bus
# and writes the candidates it is to show to FILE, one a line, on every change, and
# nothing while it is to show none. A test reads them without a key.
import os
import sys

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

out = sys.argv[1]


def write(text):
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".new", out)


class Panel(IBus.PanelService):
    def __init__(self, bus):
        super().__init__(connection=bus.get_connection(), object_path=IBus.PATH_PANEL)
        self.table = None
        self.shown = False
        self.written = None

    def update(self):
        text = ""
        if self.shown and self.table is not None:
            count = self.table.get_number_of_candidates()
            text = "".join(self.table.get_candidate(i).get_text() + "\n" for i in range(count))
        if text != self.written:
            write(text)
            self.written = text

    def do_update_lookup_table(self, table, visible):
        self.table, self.shown = table, visible
        self.update()

    def do_show_lookup_table(self):
        self.shown = True
        self.update()

    def do_hide_lookup_table(self):
        self.shown = False
        self.update()


IBus.init()
bus = IBus.Bus()
if not bus.is_connected():
    sys.exit("panel_probe: no ibus-daemon")
panel = Panel(bus)
write("")
bus.request_name(IBus.SERVICE_PANEL, IBus.BusNameFlag.REPLACE_EXISTING)
bus.connect("disconnected", lambda _bus: loop.quit())
loop = GLib.MainLoop()
loop.run()
