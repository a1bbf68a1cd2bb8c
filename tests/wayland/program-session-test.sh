#!/usr/bin/env bash
# The real program in a headless sway session, as a user runs it: it says it
# runs the Wayland platform, a second start with --toggle brings up the
# launcher (a layer surface, which only a screenshot shows) in the middle of
# the output, another hides it, and it ends when told to.
#
#   program-session-test.sh PROGRAM
set -euo pipefail
program=$(realpath "${1:?usage: $0 PROGRAM}")
here=$(cd "$(dirname "$0")" && pwd)
session=$here/headless-sway.sh
# What the session's user runs, where it can reach it.
copies=$(mktemp -u /tmp/tidemark-programs.XXXXXX)
program=$("$here/../support/session-copy.sh" "$copies" "$program")
dir=$(mktemp -u /tmp/tidemark-program-test.XXXXXX)
work=$(mktemp -d /tmp/tidemark-program-test-log.XXXXXX)
"$session" start "$dir" >"$work/sway.log" 2>&1 &
keeper=$!
app=
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null
  kill "$keeper" 2>/dev/null || true
  wait 2>/dev/null || true
  "$here/../support/end-session.py" "$dir" "$work" "$copies"
}
trap cleanup EXIT

fail() {
  echo "program-session: $*" >&2
  echo "--- the program's stderr:" >&2
  cat "$work/err" >&2 2>/dev/null || true
  exit 1
}
for _ in $(seq 600); do [[ -s $dir/display ]] && break; sleep 0.1; done
[[ -s $dir/display ]] || { cat "$work/sway.log" >&2; fail "sway was not ready within 60 s"; }

# Hidden at first, as a log-on start.
"$session" run "$dir" dbus-run-session -- "$program" --autostart >"$work/out" 2>"$work/err" &
runner=$!
for _ in $(seq 300); do
  grep -q '^tidemark: .*running the' "$work/err" && break
  kill -0 "$runner" 2>/dev/null || fail "the program ended at start"
  sleep 0.1
done
line=$(grep '^tidemark: .*running the' "$work/err") || fail "no platform line within 30 s"
[[ $line == "tidemark: Wayland session on sway: "*"layer-shell"*"; running the Wayland platform"* ]] ||
  fail "the platform line says: $line"
for _ in $(seq 100); do app=$(pgrep -P "$runner" -x "$(basename "$program" | cut -c1-15)" || true); [[ -n $app ]] && break; sleep 0.1; done
[[ -n $app ]] || fail "no program process under the session bus"

shot() { "$session" run "$dir" grim "$dir/$1.png" && cp "$dir/$1.png" "$work/$1.png"; }
# The launcher: what differs from the empty output, as WxH+X+Y.
launcher_box() {
  convert "$work/empty.png" "$work/$1.png" -compose difference -composite -threshold 2% -format '%@' info: 2>/dev/null
}
sleep 1
shot empty
"$session" run "$dir" "$program" --toggle 2>/dev/null || fail "the second start with --toggle failed"
box=
for _ in $(seq 150); do
  shot shown
  box=$(launcher_box shown)
  # The page fills the launcher once it has loaded; the output is 1280x800.
  [[ $box =~ ^3[0-9][0-9]x[0-9]{3}\+ ]] && break
  sleep 0.2
done
[[ $box =~ ^3[0-9][0-9]x([0-9]{3})\+([0-9]+)\+([0-9]+)$ ]] || fail "no launcher on the screen after --toggle (changed: '$box')"
height=${BASH_REMATCH[1]} x=${BASH_REMATCH[2]} y=${BASH_REMATCH[3]}
# In the middle of the output, where a first show places it.
((x > 400 && x < 520 && (y + height / 2) > 300 && (y + height / 2) < 500)) || fail "the launcher is at $box, not in the middle"

"$session" run "$dir" "$program" --toggle 2>/dev/null || fail "the second --toggle failed"
for _ in $(seq 100); do
  shot hidden
  [[ $(launcher_box hidden) == 0x0* ]] && break
  sleep 0.2
done
[[ $(launcher_box hidden) == 0x0* ]] || fail "the launcher stayed after the second --toggle"

kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
kill -0 "$runner" 2>/dev/null && fail "the program did not end"
app=
echo "program-session: $line; --toggle showed the launcher at $box and hid it; it ended when told"
