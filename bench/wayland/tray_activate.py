#!/usr/bin/env python3
# Does what a D-Bus tray does when its icon is clicked: finds the status notifier item of the
# program whose process name is PROGRAM among those the tray's watcher registered and calls its
# Activate with the click's screen position X, Y, TIMES times in a row (default once; GNOME's
# AppIndicator calls it at each click of a double click). Exits 1 if the program has no item there.
#   tray_activate.py PROGRAM X Y [TIMES]
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, 0, 5000, None).unpack()


(items,) = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                      "RegisteredStatusNotifierItems")), "(v)")
program, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
times = int(sys.argv[4]) if len(sys.argv) > 4 else 1
for item in items:
    # An item is "SERVICE/PATH", or a unique name alone with the usual path.
    service, _, path = item.partition("/")
    (pid,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (service,)), "(u)")
    with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
        if comm.read().strip() != program:
            continue
    for _ in range(times):
        call(service, "/" + (path or "StatusNotifierItem"), "org.kde.StatusNotifierItem",
             "Activate", GLib.Variant("(ii)", (x, y)), None)
    sys.exit(0)
print(f"tray_activate.py: {program} has no item among {items}", file=sys.stderr)
sys.exit(1)
