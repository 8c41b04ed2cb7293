#!/usr/bin/python3
# A bare GTK 4 entry for the add-on's end-to-end tests, in a window of this title.
# With --print, Enter prints its text and quits.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=sys.argv[1])
    entry = Gtk.Entry()
    if "--print" in sys.argv[2:]:
        entry.connect("activate", lambda entry: (print(entry.get_text(), flush=True), app.quit()))
    window.set_child(entry)
    window.present()


# The window's class is the program's name, which is python3's unless set.
GLib.set_prgname(sys.argv[1])
app = Gtk.Application(application_id="org.kanakeys.Gtk4EntryProbe")
app.connect("activate", activate)
app.run([])
