#!/usr/bin/env python3
# Sets the scale of Mutter's first monitor (its current mode kept) to the argument, through
# Mutter's display configuration interface, as GNOME's display settings do.
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
config = "org.gnome.Mutter.DisplayConfig"
path = "/org/gnome/Mutter/DisplayConfig"
serial, monitors, _logical, _properties = bus.call_sync(
    config, path, config, "GetCurrentState", None, None, 0, 5000, None).unpack()
(connector, _vendor, _product, _serial), modes, _ = monitors[0]
mode = next(m for m in modes if m[6].get("is-current"))
temporary = 1
layout = [(0, 0, float(sys.argv[1]), 0, True, [(connector, mode[0], {})])]
bus.call_sync(config, path, config, "ApplyMonitorsConfig",
              GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, temporary, layout, {})),
              None, 0, 5000, None)
