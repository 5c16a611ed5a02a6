#!/usr/bin/env python3
# Prints the windows of the program whose accessible application name contains PROGRAM, and the
# controls in them, as AT-SPI sees them, a line each: "window" or "control", "active" (a window
# that has the keyboard), "showing" or "hidden", then its name. A Qt program shows itself to AT-SPI when
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (or a screen reader runs), and leaves out its hidden windows.
#   windows.py PROGRAM
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

controls = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX)


def showing(node):
    states = node.get_state_set()
    if states.contains(Atspi.StateType.ACTIVE):
        return "active"
    return "showing" if states.contains(Atspi.StateType.SHOWING) else "hidden"


def print_controls(node, depth=0):
    if node is None or depth > 30:
        return
    if node.get_role() in controls:
        print(f"control {showing(node)} {node.get_name()}")
    for i in range(node.get_child_count()):
        print_controls(node.get_child_at_index(i), depth + 1)


desktop = Atspi.get_desktop(0)
try:
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or sys.argv[1] not in (app.get_name() or ""):
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            print(f"window {showing(window)} {window.get_name()}")
            print_controls(window)
except GLib.Error:
    pass  # a window closed while it was read
