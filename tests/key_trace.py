#!/usr/bin/python3
# key_trace.py LOG [OFFSET]: the keys whose release fcitx5 logged (--verbose=key_trace=5)
# with no press before it, from OFFSET bytes into LOG on: presses lost on their way
# to fcitx5, which neither it nor the add-on ever saw. One character a line.
import re
import sys

# The key names in the lines the tests type that are not their character.
CHARACTERS = {"space": " ", "comma": ",", "at": "@", "minus": "-", "period": ".", "slash": "/"}
EVENT = re.compile(r"rawKey: Key\((\S+) states=\d+\).*Release:([01])")

log, offset = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0
down = set()
with open(log, "rb") as f:
    f.seek(offset)
    for line in f.read().decode(errors="replace").splitlines():
        event = EVENT.search(line)
        if not event:
            continue
        # A press may carry modifiers that its release no longer has.
        key = event.group(1).split("+")[-1]
        if event.group(2) == "0":
            down.add(key.lower())
        elif key.lower() in down:
            down.discard(key.lower())
        else:
            character = CHARACTERS.get(key, key)
            if len(character) == 1:
                print(character)
