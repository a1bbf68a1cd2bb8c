#!/usr/bin/env bash
# A headless KWin session for tests, as an unprivileged user, in the same
# shape as headless-sway.sh. The one place that knows KWin's traps.
#
#   headless-kwin.sh start DIR [gl]  makes DIR the session's runtime folder and
#                                    becomes the session's keeper (run it in
#                                    the background): a D-Bus session bus and
#                                    KWin on a virtual output; DIR/display
#                                    holds the WAYLAND_DISPLAY name once KWin
#                                    is ready. With gl, KWin composites with
#                                    OpenGL in software, which its screenshot
#                                    service needs (it refuses QPainter's)
#   headless-kwin.sh run DIR CMD...  becomes CMD as the session's user, in the
#                                    session's environment (its bus included)
#
# Traps: /usr/bin/kwin_wayland carries a file capability (CAP_SYS_RESOURCE)
# that a container may not grant, and then exec fails ("Operation not
# permitted"); a copy of it has none and runs. The copy keeps the name
# kwin_wayland: KWin's own Qt platform plugin fails to load into a program
# named otherwise, and KWin aborts. As root the session is the user nobody's, as on sway.
# KWin wants a session bus, so the session has one of its own. No GPU here:
# KWin draws with QPainter, or with Mesa's software OpenGL when asked. Xwayland stays off (KWin starts it only when
# asked). The keeper, the bus and KWin all end with their parent.
set -euo pipefail

usage() { echo "usage: $0 start DIR | run DIR CMD..." >&2; exit 2; }
(($# >= 2)) || usage
cmd=$1 dir=$2
shift 2

# The session's user: nobody when root, else whoever runs this.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --pdeathsig=TERM)
fi

# What a session's programs get, and nothing of the caller's desktop.
session_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir"
  LANG=C.UTF-8 XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus")

# The keeper, as the session's user: a bus and KWin, which die with it and
# which it stops when it is stopped. Passed to its shell as text: this file
# may lie where the session's user cannot read it.
keep() {
  local dir=$1 compose=$2
  local die_with_me=(setpriv --pdeathsig=TERM)
  # Global: the exit trap runs after this function has returned.
  children=()
  alive() {
    local p
    for p in "${children[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done
    return 1
  }
  # A KWin that does not end on TERM within 5 s is killed.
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
  "${die_with_me[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" &
  children+=($!)
  for _ in $(seq 100); do
    [[ -S "$dir/bus" ]] && break
    sleep 0.1
  done
  [[ -S "$dir/bus" ]] || { echo "headless-kwin: the session bus did not start" >&2; exit 1; }
  env $compose "${die_with_me[@]}" "$dir/bin/kwin_wayland" \
    --virtual --width 1280 --height 800 --socket wayland-kwin \
    --no-lockscreen --no-kactivities "sh $dir/ready.sh" &
  children+=($!)
  wait "${children[-1]}"
}

case $cmd in
  start)
    # The applications folder exists from the start, so that KWin's cache of
    # desktop entries watches it for entries added later.
    mkdir -p "$dir/bin" "$dir/config" "$dir/data/applications"
    kwin=$(command -v kwin_wayland) || { echo "$0: kwin_wayland is not installed" >&2; exit 1; }
    cp "$kwin" "$dir/bin/kwin_wayland"
    # KWin starts this once its workspace is up: the sign that it is ready,
    # and under which display name.
    cat >"$dir/ready.sh" <<'READY'
echo "$WAYLAND_DISPLAY" > "$XDG_RUNTIME_DIR/display.new" && mv "$XDG_RUNTIME_DIR/display.new" "$XDG_RUNTIME_DIR/display"
READY
    rm -f "$dir/display" "$dir/bus"
    if ((${#as_user[@]})); then
      chown -R nobody:"$(id -gn nobody)" "$dir"
    fi
    chmod 700 "$dir"
    # Started from the folder itself: the caller's may be closed to the user.
    cd "$dir"
    compose=KWIN_COMPOSE=Q
    [[ ${1:-} == gl ]] && compose="KWIN_COMPOSE=O2 LIBGL_ALWAYS_SOFTWARE=1"
    exec "${as_user[@]}" "${session_env[@]}" bash -c "set -euo pipefail; $(declare -f keep); keep \"\$1\" \"\$2\"" keep "$dir" "$compose"
    ;;
  run)
    (($# >= 1)) || usage
    [[ -s "$dir/display" ]] || { echo "$0: no KWin session in $dir" >&2; exit 1; }
    cd "$dir"
    exec "${as_user[@]}" "${session_env[@]}" WAYLAND_DISPLAY="$(cat "$dir/display")" "$@"
    ;;
  *) usage ;;
esac
