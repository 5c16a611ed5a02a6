#!/usr/bin/env python3
# Answers a dialog through AT-SPI, as a screen reader user would: in the windows of the program
# whose accessible application name contains PROGRAM, acts on each named control in turn once it
# shows and can be used (checks a check box that is not checked, or unchecks one that is when its
# NAME starts with "!"; presses a button), within SECONDS for all of them. Exits 0 once all are
# done, 1 if one did not show or stayed unusable.
#   answer_dialog.py PROGRAM SECONDS NAME...
#   answer_dialog.py --list PROGRAM      prints the program's controls, to find a dialog's names
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

roles = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX)


def controls(node, depth=0):
    if node is None or depth > 30:
        return
    try:
        if node.get_role() in roles:
            yield node
        for i in range(node.get_child_count()):
            yield from controls(node.get_child_at_index(i), depth + 1)
    except GLib.Error:
        return  # the window closed while it was read


def applications(program):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and program in (app.get_name() or ""):
            yield app


# GTK 4 names a button by its label's mnemonic text and then by its label.
def named(node, name):
    return name in (node.get_name() or "").replace("_", "").split() or node.get_name() == name


def has(node, state):
    return node.get_state_set().contains(state)


# Acts on the control once; whether it was there and usable.
def act(program, name):
    checked = not name.startswith("!")
    name = name.lstrip("!")
    for app in applications(program):
        for node in controls(app):
            if not named(node, name) or not has(node, Atspi.StateType.SENSITIVE):
                continue
            if node.get_role() == Atspi.Role.CHECK_BOX and (
                has(node, Atspi.StateType.CHECKED) == checked
            ):
                return True
            return node.get_n_actions() > 0 and node.do_action(0)
    return False


def main():
    if sys.argv[1] == "--list":
        for app in applications(sys.argv[2]):
            for node in controls(app):
                print(f"{app.get_name()}: {node.get_role_name()} {node.get_name()!r}")
        sys.exit(0)

    program, deadline = sys.argv[1], time.monotonic() + float(sys.argv[2])
    for name in sys.argv[3:]:
        while not act(program, name):
            if time.monotonic() > deadline:
                print(f"answer_dialog.py: no usable {name!r} in {program}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.2)
    sys.exit(0)


# Run as a script; windows.py imports the walk above.
if __name__ == "__main__":
    main()
