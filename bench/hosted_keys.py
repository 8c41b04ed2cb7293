#!/usr/bin/python3
# hosted_keys.py ENGINE: types 200 keys into Mozc, turned on, through the engine
# ENGINE ("kanakeys", which hosts Mozc, or "mozc-jp" itself) as an IBus client does,
# one key at a time with its release, Enter after each 20, and prints the median of
# five rounds in milliseconds. Runs under an ibus-daemon with the engine.
import statistics
import sys
import time

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

KEYS = "3lt@s4byiaf"  # kana typing: ありがとうこんにちは
EVDEV = {"3": 4, "l": 38, "t": 20, "@": 26, "s": 31, "4": 5, "b": 48, "y": 21, "i": 23, "a": 30, "f": 33}


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def key(ic, keyval, keycode):
    ic.process_key_event(keyval, keycode, 0)
    ic.process_key_event(keyval, keycode, IBus.ModifierType.RELEASE_MASK)
    pump()


def main():
    engine = sys.argv[1]
    IBus.init()
    bus = IBus.Bus()
    ic = bus.create_input_context("hosted-keys-bench")
    ic.set_capabilities(int(IBus.Capabilite.PREEDIT_TEXT | IBus.Capabilite.AUXILIARY_TEXT
                            | IBus.Capabilite.LOOKUP_TABLE | IBus.Capabilite.PROPERTY
                            | IBus.Capabilite.FOCUS))
    ic.focus_in()
    bus.set_global_engine(engine)
    preedit = [""]
    ic.connect("update-preedit-text", lambda _ic, text, _c, visible: preedit.__setitem__(0, text.get_text() if visible else ""))
    # Until Mozc is there and on: a key it takes shows in its composition.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        key(ic, ord("3"), EVDEV["3"])
        time.sleep(0.05)
        pump()
        if preedit[0]:
            break
        key(ic, IBus.KEY_Zenkaku_Hankaku, 41)
        time.sleep(0.3)
        pump()
    if not preedit[0]:
        sys.exit(f"{engine}: Mozc never composed")
    key(ic, IBus.KEY_Escape, 1)
    rounds = []
    for _ in range(5):
        start = time.perf_counter()
        for i in range(200):
            if i % 20 == 19:
                key(ic, IBus.KEY_Return, 28)
            else:
                c = KEYS[i % len(KEYS)]
                key(ic, ord(c), EVDEV[c])
        rounds.append((time.perf_counter() - start) * 1000)
    print(f"{statistics.median(rounds):.1f}")


main()
