#!/usr/bin/env bash
# Installs what is missing, builds, and starts tidemark on your display.
# Without a display it starts a virtual desktop (Xvfb, openbox, a session
# bus, a tray), runs the program there, writes a screenshot of the launcher,
# and stops everything it started when the program ends or on Ctrl+C.
#   scripts/run.sh [--private] [--wayland] [program arguments...]
# --private runs with a fresh temporary home instead of your real data folder.
# --wayland runs it in a headless sway session instead (as the user nobody
# when run as root, with the session's own home), and says how to see it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

private=0
wayland=0
args=()
for a in "$@"; do
  case $a in
    --private) private=1 ;;
    --wayland) wayland=1 ;;
    *) args+=("$a") ;;
  esac
done

scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

pids=()
workdir=$(mktemp -d /tmp/tidemark-run.XXXXXX)
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # What the session's bus started goes too, and any mount in its folders.
  tests/support/end-session.py "$workdir" ${sway_dir:+"$sway_dir" "$sway_dir.programs"}
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ((private)); then
  export HOME=$workdir/home XDG_DATA_HOME=$workdir/home/.local/share XDG_CONFIG_HOME=$workdir/home/.config
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  echo "run: private home in $HOME"
fi

if ((wayland)); then
  session=$root/tests/wayland/headless-sway.sh
  # Outside the private work folder: the session's user must reach it.
  sway_dir=$(mktemp -u /tmp/tidemark-run-sway.XXXXXX)
  # The session's user runs the program from where it can reach it.
  program_path=$(tests/support/session-copy.sh "$sway_dir.programs" "$root/build/tidemark")
  "$session" start "$sway_dir" >"$workdir/sway.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do [[ -s $sway_dir/display ]] && break; sleep 0.1; done
  [[ -s $sway_dir/display ]] || { echo "run: sway did not start (see $workdir/sway.log)" >&2; exit 1; }
  echo "run: headless sway on WAYLAND_DISPLAY=$(cat "$sway_dir/display") with XDG_RUNTIME_DIR=$sway_dir"
  echo "run: summon or hide the launcher: $session run $sway_dir $program_path --toggle"
  echo "run: a screenshot: $session run $sway_dir grim $sway_dir/shot.png"
  # A session bus of its own for the tray.
  "$session" run "$sway_dir" dbus-run-session -- "$program_path" "${args[@]}" &
  program=$!
  pids+=("$program")
  ( sleep 5
    if "$session" run "$sway_dir" grim "$sway_dir/shot.png" 2>/dev/null && cp "$sway_dir/shot.png" "$root/build/run-screenshot.png"; then
      echo "run: screenshot of the session: $root/build/run-screenshot.png"
    fi ) &
  status=0
  wait "$program" || status=$?
  echo "run: tidemark exited with status $status"
  exit $status
fi

virtual=0
if [[ -z ${DISPLAY:-} ]] || ! xdpyinfo >/dev/null 2>&1; then
  virtual=1
  n=90
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  export DISPLAY=:$n
  # -noreset: the probe below is the server's first client, and a server that
  # resets when it leaves would refuse the window manager connecting meanwhile.
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp -noreset >"$workdir/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || { echo "run: Xvfb did not start (see $workdir/xvfb.log)" >&2; exit 1; }
  if [[ -z ${XDG_RUNTIME_DIR:-} || ! -d ${XDG_RUNTIME_DIR:-/nonexistent} ]]; then
    export XDG_RUNTIME_DIR=$workdir/runtime
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  fi
  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
  # Our openbox configuration leaves Alt+Space to the launcher.
  openbox --config-file "$root/tests/desktop/openbox-rc.xml" >"$workdir/openbox.log" 2>&1 &
  pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 28 \
    --transparent false >"$workdir/trayer.log" 2>&1 &
  pids+=($!)
  echo "run: no display found; started a virtual desktop on DISPLAY=$DISPLAY"
  echo "run: look at it with e.g. 'DISPLAY=$DISPLAY import -window root shot.png', or x11vnc if installed"
fi

build/tidemark "${args[@]}" &
program=$!
pids+=("$program")

if ((virtual)); then
  shot=$root/build/run-screenshot.png
  ( for _ in $(seq 50); do
      sleep 0.2
      if xdotool search --onlyvisible --name '剪贴板管理器' >/dev/null 2>&1; then
        sleep 1.5
        import -window root "$shot" 2>/dev/null && echo "run: screenshot of the launcher: $shot"
        break
      fi
    done ) &
fi

status=0
wait "$program" || status=$?
echo "run: tidemark exited with status $status"
exit $status
