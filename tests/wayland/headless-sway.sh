#!/usr/bin/env bash
# A headless sway session for tests, as an unprivileged user. The one place
# that knows its traps; the contract tests and the scenario drivers use it.
#
#   headless-sway.sh start DIR       makes DIR the session's runtime folder and
#                                    becomes sway in it (run it in the
#                                    background); DIR/display holds the
#                                    WAYLAND_DISPLAY name once sway is ready
#   headless-sway.sh run DIR CMD...  becomes CMD as the session's user, in the
#                                    session's environment
#
# Traps: sway is not meant to run as root, so as root the session is the user
# nobody's (its clients too: they need the runtime folder, which must be the
# user's own and private). Headless wlroots needs a renderer that works
# without a GPU (pixman) and no input devices; sway ends with its parent, and
# XWayland is left off (not installed, and no test needs it).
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
# XDG_CURRENT_DESKTOP as a sway login sets it: the portal then looks for no
# other desktop's back ends (KDE's, installed for the KWin tests, would start
# and fail here).
session_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CURRENT_DESKTOP=sway
  LANG=C.UTF-8 XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data")

case $cmd in
  start)
    mkdir -p "$dir"
    cat >"$dir/sway.config" <<'CONFIG'
# A bare session: one headless output, no bar, no XWayland. Its first
# command says that sway is up and under which display name.
xwayland disable
output HEADLESS-1 resolution 1280x800
exec sh -c 'echo "$WAYLAND_DISPLAY" > "$XDG_RUNTIME_DIR/display.new" && mv "$XDG_RUNTIME_DIR/display.new" "$XDG_RUNTIME_DIR/display"'
CONFIG
    rm -f "$dir/display"
    if ((${#as_user[@]})); then
      chown -R nobody:"$(id -gn nobody)" "$dir"
    fi
    chmod 700 "$dir"
    # Started from the folder itself: the caller's may be closed to the user.
    cd "$dir"
    exec "${as_user[@]}" "${session_env[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
      sway --config "$dir/sway.config"
    ;;
  run)
    (($# >= 1)) || usage
    [[ -s "$dir/display" ]] || { echo "$0: no sway session in $dir" >&2; exit 1; }
    cd "$dir"
    exec "${as_user[@]}" "${session_env[@]}" WAYLAND_DISPLAY="$(cat "$dir/display")" "$@"
    ;;
  *) usage ;;
esac
