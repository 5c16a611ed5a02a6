#!/usr/bin/env python3
# The system's locale settings as systemd-localed serves them (org.freedesktop.locale1), on the bus
# that DBUS_SYSTEM_BUS_ADDRESS names, with the keyboard layout given: where Mutter, run without
# GNOME Shell, reads the keymap it gives its clients and the portal's keyboard. Prints "ready" once
# it owns the name.
#   locale1.py LAYOUT [VARIANT]
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

interface = """<node><interface name="org.freedesktop.locale1">
  <property name="Locale" type="as" access="read"/>
  <property name="VConsoleKeymap" type="s" access="read"/>
  <property name="VConsoleKeymapToggle" type="s" access="read"/>
  <property name="X11Layout" type="s" access="read"/>
  <property name="X11Model" type="s" access="read"/>
  <property name="X11Variant" type="s" access="read"/>
  <property name="X11Options" type="s" access="read"/>
</interface></node>"""

values = {
    "Locale": GLib.Variant("as", ["LANG=C.UTF-8"]),
    "VConsoleKeymap": GLib.Variant("s", ""),
    "VConsoleKeymapToggle": GLib.Variant("s", ""),
    "X11Layout": GLib.Variant("s", sys.argv[1]),
    "X11Model": GLib.Variant("s", "pc105"),
    "X11Variant": GLib.Variant("s", sys.argv[2] if len(sys.argv) > 2 else ""),
    "X11Options": GLib.Variant("s", ""),
}


def get_property(_connection, _sender, _path, _interface, name):
    return values.get(name)


bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
node = Gio.DBusNodeInfo.new_for_xml(interface)
bus.register_object("/org/freedesktop/locale1", node.interfaces[0], None, get_property, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.locale1", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print("ready", flush=True), None)
GLib.MainLoop().run()
