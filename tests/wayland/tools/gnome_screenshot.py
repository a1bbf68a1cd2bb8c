#!/usr/bin/env python3
"""The screen of a GNOME session as a PNG: gnome_screenshot.py FILE.

gnome-shell takes screenshots for a few callers only, which it knows by
their bus names (GNOME's screenshot tool, GNOME's portal back end): in a
test session of our own the first of those names that is free is taken.
Exit status 3 when gnome-shell refuses all the same."""
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 20000,
                         None).unpack()


refused = None
for name in ("org.gnome.Screenshot", "org.freedesktop.impl.portal.desktop.gnome"):
    # 4: do not queue; the answer 1 says the name is ours now.
    if call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (name, 4)), "(u)")[0] != 1:
        continue
    try:
        ok, _ = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                     "Screenshot", GLib.Variant("(bbs)", (False, False, sys.argv[1])), "(bs)")
    except GLib.Error as e:
        if "AccessDenied" not in e.message:
            raise
        refused = e.message
        continue
    if not ok:
        sys.exit("gnome-shell took no screenshot")
    sys.exit(0)
print(f"gnome-shell refuses its screenshots: {refused}", file=sys.stderr)
sys.exit(3)
