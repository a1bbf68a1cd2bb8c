#!/usr/bin/env python3
"""The screen of a GNOME session as a PNG: gnome_screenshot.py FILE.

gnome-shell takes screenshots for a few callers only, GNOME's own
screenshot tool among them, which it knows by its bus name: in a test
session of our own we take that name first."""
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.gnome.Screenshot", 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
              5000, None)
ok, _ = bus.call_sync("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                      "Screenshot", GLib.Variant("(bbs)", (False, False, sys.argv[1])), GLib.VariantType("(bs)"),
                      Gio.DBusCallFlags.NONE, 20000, None).unpack()
if not ok:
    sys.exit("gnome-shell took no screenshot")
