#!/usr/bin/python3
# A bare GTK entry or text view for the add-on's end-to-end tests, in a window of
# this title, which is also its class. GTK 4 unless --gtk3; an entry unless --view.
# With --text TEXT the entry starts with that text, the cursor at its end. With
# --print, Enter in the entry prints its text and quits. With --watch FILE, the
# text is written to FILE on every change, so that a test can read it without a key.
# With --log FILE, each change of the text or of the input method's composition is
# added to FILE as a line (report_log.py), stamped on the monotonic clock as it comes.
# With --password the entry is a password field.
import os
import sys

import gi

args = sys.argv[2:]
gi.require_version("Gtk", "3.0" if "--gtk3" in args else "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

watch = args[args.index("--watch") + 1] if "--watch" in args else None
log = None
if "--log" in args:
    from report_log import ReportLog
    log = ReportLog(args[args.index("--log") + 1])


def write(text):
    if log is not None:
        log.text(text)
    if watch is None:
        return
    with open(watch + ".new", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(watch + ".new", watch)


def follow_preedit(widget):
    if log is not None:
        widget.connect("preedit-changed", lambda _, preedit: log.preedit(preedit))


def field():
    if "--view" in args:
        view = Gtk.TextView()
        buffer = view.get_buffer()
        buffer.connect("changed", lambda b: write(b.get_text(b.get_start_iter(), b.get_end_iter(), False)))
        follow_preedit(view)
        return view
    entry = Gtk.Entry()
    if "--password" in args:
        entry.set_visibility(False)
        entry.set_input_purpose(Gtk.InputPurpose.PASSWORD)
    if "--text" in args:
        entry.set_text(args[args.index("--text") + 1])
        entry.set_position(-1)
    entry.connect("changed", lambda entry: write(entry.get_text()))
    follow_preedit(entry if Gtk.get_major_version() == 3 else entry.get_delegate())
    if "--print" in args:
        entry.connect("activate", lambda entry: (print(entry.get_text(), flush=True), leave()))
    return entry


def leave():
    if Gtk.get_major_version() == 3:
        Gtk.main_quit()
    else:
        app.quit()


GLib.set_prgname(sys.argv[1])
write("")
if Gtk.get_major_version() == 3:
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(400, 200)
    window.add(field())
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()
else:
    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title=sys.argv[1])
        window.set_default_size(400, 200)
        window.set_child(field())
        window.present()

    app = Gtk.Application(application_id="org.kanakeys.GtkProbe")
    app.connect("activate", activate)
    app.run([])
