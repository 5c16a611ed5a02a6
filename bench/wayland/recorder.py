#!/usr/bin/env python3
# The window that bench/wayland/gnome.sh and kde.sh type and clicks into: a fullscreen GTK 3 window that
# writes each key, button and scroll event it receives to the file named by its argument, one a
# line, flushed at once, and "ready" once it shows:
#   key-press KEYVAL_NAME CODEPOINT KEYCODE   key-release KEYVAL_NAME CODEPOINT KEYCODE
#   (CODEPOINT 0: none; a key's press and release may differ in KEYVAL_NAME, "B" then "b" when
#   Shift went up first, never in KEYCODE)
#   button-press N   button-release N   scroll DX DY   (smooth deltas; discrete steps as +-1)
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

out = open(sys.argv[1], "w", buffering=1, encoding="utf-8")


def key(kind):
    def handler(_widget, event):
        out.write(f"{kind} {Gdk.keyval_name(event.keyval)} {Gdk.keyval_to_unicode(event.keyval)}"
                  f" {event.hardware_keycode}\n")
        return True

    return handler


def button(kind):
    def handler(_widget, event):
        if event.type == Gdk.EventType.BUTTON_PRESS or kind == "button-release":
            out.write(f"{kind} {event.button}\n")
        return True

    return handler


steps = {
    Gdk.ScrollDirection.UP: (0, -1),
    Gdk.ScrollDirection.DOWN: (0, 1),
    Gdk.ScrollDirection.LEFT: (-1, 0),
    Gdk.ScrollDirection.RIGHT: (1, 0),
}


def scroll(_widget, event):
    if event.direction == Gdk.ScrollDirection.SMOOTH:
        _, dx, dy = event.get_scroll_deltas()
    else:
        dx, dy = steps[event.direction]
    out.write(f"scroll {dx:g} {dy:g}\n")
    return True


def shown(_widget, _event):
    out.write("ready\n")
    return False


window = Gtk.Window(title="Input recorder")
window.add_events(
    Gdk.EventMask.KEY_PRESS_MASK
    | Gdk.EventMask.KEY_RELEASE_MASK
    | Gdk.EventMask.BUTTON_PRESS_MASK
    | Gdk.EventMask.BUTTON_RELEASE_MASK
    | Gdk.EventMask.SCROLL_MASK
    | Gdk.EventMask.SMOOTH_SCROLL_MASK
)
window.connect("key-press-event", key("key-press"))
window.connect("key-release-event", key("key-release"))
window.connect("button-press-event", button("button-press"))
window.connect("button-release-event", button("button-release"))
window.connect("scroll-event", scroll)
window.connect("map-event", shown)
window.connect("destroy", Gtk.main_quit)
window.add(Gtk.Label(label="Input recorder"))
window.fullscreen()
window.show_all()
Gtk.main()
