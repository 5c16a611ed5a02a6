#!/usr/bin/env python3
# Prints the windows of the program whose accessible application name contains PROGRAM, and the
# controls in them, as AT-SPI sees them, a line each: "window" or "control", "active" (a window
# that has the keyboard), "showing" or "hidden", then its name. A Qt program shows itself to AT-SPI
# when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (or a screen reader runs), and leaves out its hidden
# windows.
#   windows.py PROGRAM
import sys

from answer_dialog import Atspi, GLib, applications, controls


def showing(node):
    states = node.get_state_set()
    if states.contains(Atspi.StateType.ACTIVE):
        return "active"
    return "showing" if states.contains(Atspi.StateType.SHOWING) else "hidden"


try:
    for app in applications(sys.argv[1]):
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            print(f"window {showing(window)} {window.get_name()}")
            for control in controls(window):
                print(f"control {showing(control)} {control.get_name()}")
except GLib.Error:
    pass  # a window closed while it was read
