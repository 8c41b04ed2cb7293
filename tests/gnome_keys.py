#!/usr/bin/python3
# Keys for GNOME Shell's end-to-end test, through mutter's remote desktop interface
# on the session bus, as evdev key codes of a Japanese keyboard. Keeps one session
# for all the keys, since stopping it resets the input method, and reads one command
# a line from its standard input, answering each with "ok" once it is done:
#   type TEXT      types the text (letters, digits and the signs of the jp layout)
#   key NAME...    presses each key, a name (or a character) or names joined by "+"
#                  held together
import sys
import time

from gi.repository import Gio, GLib

RemoteDesktop = "org.gnome.Mutter.RemoteDesktop"
Session = RemoteDesktop + ".Session"

# The jp layout's characters and their keys: (code, with Shift).
Typed = {" ": (57, False), "-": (12, False), "^": (13, False), "@": (26, False),
         "[": (27, False), ";": (39, False), ":": (40, False), "]": (43, False),
         ",": (51, False), ".": (52, False), "/": (53, False), "\\": (89, False)}
for row, codes in (("1234567890", range(2, 12)), ("qwertyuiop", range(16, 26)),
                   ("asdfghjkl", range(30, 39)), ("zxcvbnm", range(44, 51))):
    for character, code in zip(row, codes):
        Typed[character] = (code, False)
        if character.isalpha():
            Typed[character.upper()] = (code, True)
Keys = {"Henkan": 92, "Muhenkan": 94, "Zenkaku_Hankaku": 41, "Left": 105, "Right": 106,
        "BackSpace": 14, "Delete": 111, "Return": 28, "space": 57, "Escape": 1, "shift": 42,
        "ctrl": 29, "Yen": 124, "Ro": 89}
Shift = 42

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync(RemoteDesktop, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)


session = call("/org/gnome/Mutter/RemoteDesktop", RemoteDesktop, "CreateSession", None, "(o)").unpack()[0]
call(session, Session, "Start")


def send(code, pressed):
    call(session, Session, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, pressed)))


# A key's press and release a moment apart, and the next key a moment later, as a
# quick typist's: the client reports its text after each.
def tap(*codes):
    for code in codes:
        send(code, True)
        time.sleep(0.01)
    for code in reversed(codes):
        send(code, False)
        time.sleep(0.01)
    time.sleep(0.02)


# The first key of a new session goes before the shell has its device: a Shift.
time.sleep(0.3)
tap(Shift)
time.sleep(0.5)
print("ready", flush=True)
for line in sys.stdin:
    command, _, rest = line.rstrip("\n").partition(" ")
    if command == "type":
        for character in rest:
            code, shifted = Typed[character]
            tap(*((Shift, code) if shifted else (code,)))
    elif command == "key":
        for name in rest.split():
            tap(*(Keys[part] if part in Keys else Typed[part][0] for part in name.split("+")))
    else:
        print("no such command:", command, flush=True)
        continue
    print("ok", flush=True)
call(session, Session, "Stop")
