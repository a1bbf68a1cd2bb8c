#!/usr/bin/env bash
# A headless GNOME session for tests (mutter alone, or gnome-shell), as an
# unprivileged user, in the same shape as headless-sway.sh and
# headless-kwin.sh. The one place that knows GNOME's traps.
#
#   headless-gnome.sh start DIR [mutter|gnome-shell]
#                                    makes DIR the session's runtime folder and
#                                    becomes the session's keeper (run it in
#                                    the background): a D-Bus session bus and
#                                    the compositor on a virtual monitor, with
#                                    XWayland; once all is ready DIR/x11-display
#                                    and DIR/xauthority hold XWayland's display
#                                    and cookie file, and DIR/display the
#                                    WAYLAND_DISPLAY name (written last)
#   headless-gnome.sh run DIR CMD... becomes CMD as the session's user, in the
#                                    session's environment (its bus, and
#                                    DISPLAY and XAUTHORITY for XWayland)
#
# Traps: the headless seat has no keyboard until a remote-desktop session of
# mutter (org.gnome.Mutter.RemoteDesktop) exists and has sent a key; until
# then no Wayland client gets the focus, and a client that copies only when
# focused (wl-copy: mutter has no data-control) loses its copy. So a waker
# opens such a session, sends a Shift, and keeps the session while the
# compositor runs (once it is stopped, the seat has no keyboard again). XWayland starts at once on the first free X display, which
# mutter exports to no one: its log names it ("Using public X11 display :N")
# and its cookie lies in the runtime folder (.mutter-Xwaylandauth.*).
# gnome-shell wants a system bus: a private one of the session's own; it
# starts in its overview, where no window gets the focus, so the waker closes
# the overview once the shell says it has started. With
# KDE's portal back end installed, the desktop portal under GNOME takes it for
# what GNOME's lacks (GlobalShortcuts): the portal folder holds GNOME's and
# GTK's portal files only. As root the session is the user nobody's, as on
# sway. The keeper, the buses, the waker and the compositor all end together.
set -euo pipefail

usage() { echo "usage: $0 start DIR [mutter|gnome-shell] | run DIR CMD..." >&2; exit 2; }
(($# >= 2)) || usage
cmd=$1 dir=$2
shift 2

# The session's user: nobody when root, else whoever runs this.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --pdeathsig=TERM)
fi

# What a session's programs get, and nothing of the caller's desktop.
session_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CURRENT_DESKTOP=GNOME
  XDG_SESSION_TYPE=wayland LANG=C.UTF-8 XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache"
  XDG_DATA_HOME="$dir/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system-bus" XDG_DESKTOP_PORTAL_DIR="$dir/portals")

# The keeper, as the session's user. Passed to its shell as text: this file
# may lie where the session's user cannot read it.
keep() {
  local dir=$1 compositor=$2
  local die_with_me=(setpriv --pdeathsig=TERM)
  # Global: the exit trap runs after this function has returned.
  children=()
  alive() {
    local p
    for p in "${children[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done
    return 1
  }
  # A compositor that does not end on TERM within 5 s is killed.
  stop() {
    kill "${children[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      alive || return 0
      sleep 0.1
    done
    kill -KILL "${children[@]}" 2>/dev/null || true
  }
  trap stop EXIT
  trap 'exit 143' TERM INT HUP
  bus() {
    local socket=$1
    shift
    "${die_with_me[@]}" dbus-daemon --nofork --nopidfile "$@" &
    children+=($!)
    for _ in $(seq 100); do
      [[ -S "$socket" ]] && return 0
      sleep 0.1
    done
    echo "headless-gnome: the bus at $socket did not start" >&2
    exit 1
  }
  bus "$dir/bus" --session --address="unix:path=$dir/bus"
  # gnome-shell does not start without a system bus (mutter does without
  # one); it copes with the services it does not find on this one.
  [[ $compositor == gnome-shell ]] && bus "$dir/system-bus" --config-file="$dir/system-bus.conf"
  # Its log goes to the keeper's output and to a file the waker reads.
  "${die_with_me[@]}" "$compositor" --headless --wayland --virtual-monitor 1280x800 --wayland-display=wayland-gnome \
    > >(exec "${die_with_me[@]}" tee -a "$dir/compositor.log") 2>&1 &
  children+=($!)
  "${die_with_me[@]}" /usr/bin/python3 "$dir/waker.py" "$dir" wayland-gnome "$compositor" &
  children+=($!)
  # The session ends with the compositor, or with a waker that gave up.
  wait -n "${children[-2]}" "${children[-1]}"
}

case $cmd in
  start)
    compositor=${1:-mutter}
    [[ $compositor == mutter || $compositor == gnome-shell ]] || usage
    command -v "$compositor" >/dev/null || { echo "$0: $compositor is not installed" >&2; exit 1; }
    # XWayland's sockets folder must be as on any system (root's, 1777):
    # mutter refuses one another session's X server made as nobody.
    if [[ $(id -u) -eq 0 ]]; then
      mkdir -p /tmp/.X11-unix
      chown root:root /tmp/.X11-unix
      chmod 1777 /tmp/.X11-unix
    fi
    mkdir -p "$dir/config" "$dir/portals"
    for p in gnome gtk; do
      f=/usr/share/xdg-desktop-portal/portals/$p.portal
      [[ -f $f ]] && cp "$f" "$dir/portals/"
    done
    # A system bus that only the session's programs know: anyone of them may
    # own and call anything; nothing is started on demand.
    cat >"$dir/system-bus.conf" <<CONF
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
    # Waits for the compositor's remote desktop, wakes the seat's keyboard
    # and keeps that session; then says where XWayland is and that the
    # session is ready.
    cat >"$dir/waker.py" <<'WAKER'
import glob, os, re, sys, time
from gi.repository import Gio, GLib

folder, display, compositor = sys.argv[1:4]
NAME, PATH = "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"
deadline = time.monotonic() + 60

def give_up(why):
    print("headless-gnome: " + why, file=sys.stderr)
    sys.exit(1)

def call(bus, name, path, iface, method, args=None, reply=None):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)

def publish(name, text):
    with open(os.path.join(folder, name + ".new"), "w") as f:
        f.write(text + "\n")
    os.rename(os.path.join(folder, name + ".new"), os.path.join(folder, name))

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
while not os.path.exists(os.path.join(folder, display)) or not call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        GLib.Variant("(s)", (NAME,)), "(b)")[0]:
    if time.monotonic() > deadline:
        give_up("the compositor's remote desktop did not come up within 60 s")
    time.sleep(0.1)

def logged(pattern, what):
    while True:
        try:
            with open(os.path.join(folder, "compositor.log"), errors="replace") as f:
                found = re.search(pattern, f.read())
                if found:
                    return found
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            give_up(what + " within 60 s")
        time.sleep(0.1)

x11 = logged(r"Using public X11 display (:\d+)", "XWayland did not start").group(1)
cookies = []
while not cookies:
    cookies = glob.glob(os.path.join(folder, ".mutter-Xwaylandauth.*"))
    if time.monotonic() > deadline:
        give_up("XWayland's cookie did not appear within 60 s")
    time.sleep(0.1)

if compositor == "gnome-shell":
    # gnome-shell starts in its overview, where no window gets the focus.
    logged(r"GNOME Shell started", "gnome-shell did not start")
    shown = lambda: call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")), "(v)")[0]
    while shown():
        call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
             GLib.Variant("(ssv)", ("org.gnome.Shell", "OverviewActive", GLib.Variant("b", False))))
        if time.monotonic() > deadline:
            give_up("gnome-shell's overview did not close within 60 s")
        time.sleep(0.1)

session = call(bus, NAME, PATH, NAME, "CreateSession", None, "(o)")[0]
call(bus, NAME, session, NAME + ".Session", "Start")
# The tests tell this session from the program's by its path.
publish("waker-session", session)
KEY_LEFTSHIFT = 42
for down in (True, False):
    call(bus, NAME, session, NAME + ".Session", "NotifyKeyboardKeycode", GLib.Variant("(ub)", (KEY_LEFTSHIFT, down)))

# Programs the bus starts (the portal) get the session's displays too.
call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
     GLib.Variant("(a{ss})", ({"WAYLAND_DISPLAY": display, "DISPLAY": x11, "XAUTHORITY": cookies[0]},)))
publish("x11-display", x11)
publish("xauthority", cookies[0])
publish("display", display)
# The session lives as long as this connection.
GLib.MainLoop().run()
WAKER
    rm -f "$dir/display" "$dir/x11-display" "$dir/xauthority" "$dir/bus" "$dir/system-bus" "$dir/compositor.log"
    if ((${#as_user[@]})); then
      chown -R nobody:"$(id -gn nobody)" "$dir"
    fi
    chmod 700 "$dir"
    # Started from the folder itself: the caller's may be closed to the user.
    cd "$dir"
    exec "${as_user[@]}" "${session_env[@]}" bash -c "set -euo pipefail; $(declare -f keep); keep \"\$1\" \"\$2\"" \
      keep "$dir" "$compositor"
    ;;
  run)
    (($# >= 1)) || usage
    [[ -s "$dir/display" ]] || { echo "$0: no GNOME session in $dir" >&2; exit 1; }
    cd "$dir"
    exec "${as_user[@]}" "${session_env[@]}" WAYLAND_DISPLAY="$(cat "$dir/display")" \
      DISPLAY="$(cat "$dir/x11-display")" XAUTHORITY="$(cat "$dir/xauthority")" "$@"
    ;;
  *) usage ;;
esac
