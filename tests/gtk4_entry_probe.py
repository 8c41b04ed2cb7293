#!/usr/bin/python3
# A bare GTK 4 entry for the add-on's end-to-end test, in a window of this title.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gtk  # noqa: E402


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=sys.argv[1])
    window.set_child(Gtk.Entry())
    window.present()


app = Gtk.Application(application_id="org.kanakeys.Gtk4EntryProbe")
app.connect("activate", activate)
app.run([])
