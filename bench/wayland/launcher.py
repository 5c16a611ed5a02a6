#!/usr/bin/env python3
# A launcher for bench/wayland/gnome.sh and kde.sh: a fullscreen GTK 4 window which, when clicked, starts
# the program given as its arguments as a desktop's launcher does, with an activation token from
# the compositor (XDG_ACTIVATION_TOKEN) tied to that click. Prints "ready" once it asked to be
# shown, "pointer" once the pointer is first on it, then "launched TOKEN" for each start.
import os
import subprocess
import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gio, Gtk  # noqa: E402

command = sys.argv[1:]


def launch(*_args):
    window = app.get_active_window()
    context = window.get_display().get_app_launch_context()
    info = Gio.AppInfo.create_from_commandline(" ".join(command), None, Gio.AppInfoCreateFlags.NONE)
    token = context.get_startup_notify_id(info, []) or ""
    print(f"launched {token}", flush=True)
    subprocess.Popen(command, env={**os.environ, "XDG_ACTIVATION_TOKEN": token})


def activate(application):
    window = Gtk.ApplicationWindow(application=application, title="Launcher")
    button = Gtk.Button(label="Launch")
    button.connect("clicked", launch)
    window.set_child(button)
    pointer = Gtk.EventControllerMotion()
    # Under KWin the pointer's enter at times never reaches the window's handlers; its motions
    # on the window do.
    pointer.connect("enter", entered)
    pointer.connect("motion", entered)
    window.add_controller(pointer)
    window.fullscreen()
    window.present()
    print("ready", flush=True)


def entered(*_args):
    global pointed
    if not pointed:
        pointed = True
        print("pointer", flush=True)


pointed = False
app = Gtk.Application(application_id="org.brindlex.BenchLauncher")
app.connect("activate", activate)
app.run([])
