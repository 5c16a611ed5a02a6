#!/usr/bin/env python3
# Saves a picture of KWin's whole workspace as the PNG file named by its argument, through KWin's
# own screenshot interface, which writes the raw pixels into a pipe. KWin answers only callers it
# trusts, unless it runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1, as bench/wayland/kde.sh
# starts it.
import os
import sys
import threading

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
read_end, write_end = os.pipe()
pixels = bytearray()


def drain():
    with os.fdopen(read_end, "rb") as pipe:
        while chunk := pipe.read(1 << 16):
            pixels.extend(chunk)


reader = threading.Thread(target=drain)
reader.start()
fds = Gio.UnixFDList.new_from_array([write_end])
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
    GLib.Variant("(a{sv}h)", ({"include-cursor": GLib.Variant("b", True)}, 0)),
    GLib.VariantType("(a{sv})"), 0, 20000, fds, None)
os.close(write_end)
reader.join()
(info,) = reply.unpack()
width, height, stride = info["width"], info["height"], info["stride"]
# QImage's 32-bit formats are 0xAARRGGBB words, so B, G, R, A in memory on this machine.
rgba = bytearray(width * height * 4)
for y in range(height):
    row = pixels[y * stride:y * stride + width * 4]
    out = y * width * 4
    rgba[out + 0:out + width * 4:4] = row[2::4]
    rgba[out + 1:out + width * 4:4] = row[1::4]
    rgba[out + 2:out + width * 4:4] = row[0::4]
    rgba[out + 3:out + width * 4:4] = b"\xff" * width
GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8,
                                width, height, width * 4).savev(sys.argv[1], "png", [], [])
