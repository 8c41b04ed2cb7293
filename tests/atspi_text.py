#!/usr/bin/python3
# Prints the text of an application's focused text, or of its first editable
# text, as the application reports it through accessibility: the end-to-end tests
# read editors this way, with no key pressed. APP is the application's name as
# accessibility knows it (gnome-text-editor, soffice).
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def editable_texts(node, depth=0):
    if node is None or depth > 40:
        return
    try:
        states = node.get_state_set()
        if states.contains(Atspi.StateType.EDITABLE) and "Text" in node.get_interfaces():
            yield node, states.contains(Atspi.StateType.FOCUSED)
        for i in range(node.get_child_count()):
            yield from editable_texts(node.get_child_at_index(i), depth + 1)
    except gi.repository.GLib.Error:
        return


def main():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != sys.argv[1]:
            continue
        found = list(editable_texts(app))
        if not found:
            continue
        node = next((n for n, focused in found if focused), found[0][0])
        print(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)))
        return 0
    print(f"no editable text in {sys.argv[1]}", file=sys.stderr)
    return 1


sys.exit(main())
