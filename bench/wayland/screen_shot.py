#!/usr/bin/env python3
# Saves a picture of Mutter's first monitor as the PNG file named by its argument: Mutter's screen
# cast records the monitor into a PipeWire stream, of which GStreamer keeps one frame. Plain
# Mutter has no screenshot interface of its own (GNOME Shell's is the Shell's) and no wlroots
# screen copy that grim could use.
import subprocess
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
mutter = "org.gnome.Mutter.ScreenCast"


def call(path, interface, method, args, reply="()"):
    return bus.call_sync(
        mutter, path, interface, method, args, GLib.VariantType(reply), 0, 10000, None
    ).unpack()


(session,) = call("/org/gnome/Mutter/ScreenCast", mutter, "CreateSession",
                  GLib.Variant("(a{sv})", ({},)), "(o)")
(stream,) = call(session, mutter + ".Session", "RecordMonitor",
                 GLib.Variant("(sa{sv})", ("", {"cursor-mode": GLib.Variant("u", 0)})), "(o)")
nodes = []
loop = GLib.MainLoop()


def added(_bus, _sender, _path, _interface, _signal, parameters):
    nodes.append(parameters.unpack()[0])
    loop.quit()


bus.signal_subscribe(mutter, mutter + ".Stream", "PipeWireStreamAdded", stream, None, 0, added)
call(session, mutter + ".Session", "Start", None)
GLib.timeout_add_seconds(10, loop.quit)
loop.run()
try:
    if not nodes:
        sys.exit("screen_shot.py: Mutter gave no stream")
    subprocess.run(
        ["gst-launch-1.0", "-q", "pipewiresrc", f"path={nodes[0]}", "num-buffers=1", "!",
         "videoconvert", "!", "pngenc", "!", "filesink", f"location={sys.argv[1]}"],
        check=True, timeout=20)
finally:
    call(session, mutter + ".Session", "Stop", None)
