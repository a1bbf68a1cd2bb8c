#!/usr/bin/env bash
# Checks a session helper (headless-sway.sh, headless-kwin.sh or
# headless-gnome.sh) as the scenario drivers will use it: a session comes up,
# a client run in it copies and another pastes, as nobody when started as
# root, and nothing of it is left once it is stopped. On GNOME the copy also
# crosses to an X11 program on the session's XWayland and back. Given the
# copy flood tool, it floods the clipboard too: the last copy stays, and the
# tool ends once another takes it.
#
#   headless-session-test.sh sway|kwin [COPY_FLOOD_WL]
#   headless-session-test.sh gnome [mutter|gnome-shell] [COPY_FLOOD_WL]
set -euo pipefail
compositor=${1:?usage: $0 sway|kwin|gnome [mutter|gnome-shell] [COPY_FLOOD_WL]}
shift
flavour=()
if [[ $compositor == gnome && ${1:-} =~ ^(mutter|gnome-shell)$ ]]; then
  flavour=("$1")
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
session=$here/headless-$compositor.sh
# What the session's user runs, where it can reach it.
copies=$(mktemp -u /tmp/tidemark-programs.XXXXXX)
flood=${1:+$("$here/../support/session-copy.sh" "$copies" "$1")}
[[ -x "$session" ]] || { echo "$0: no session helper $session" >&2; exit 2; }
dir=$(mktemp -u /tmp/tidemark-$compositor-test.XXXXXX)
log=$(mktemp /tmp/tidemark-$compositor-test-log.XXXXXX)
"$session" start "$dir" "${flavour[@]}" >"$log" 2>&1 &
keeper=$!
cleanup() { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; "$here/../support/end-session.py" "$dir" "$log" "$copies"; }
trap cleanup EXIT

fail() { echo "headless-$compositor: $*" >&2; cat "$log" >&2; exit 1; }
for _ in $(seq 600); do
  [[ -s "$dir/display" ]] && break
  kill -0 "$keeper" 2>/dev/null || fail "$compositor ended before it was ready"
  sleep 0.1
done
[[ -s "$dir/display" ]] || fail "$compositor was not ready within 60 s"

text='copied in the session 中文 😀'
# wl-copy's background half tells of the session's end on stderr.
printf '%s' "$text" | "$session" run "$dir" wl-copy 2>/dev/null
got=$("$session" run "$dir" wl-paste --no-newline)
[[ "$got" == "$text" ]] || fail "pasted '$got', copied '$text'"
if [[ $compositor == gnome ]]; then
  got=$("$session" run "$dir" xclip -o -selection clipboard)
  [[ "$got" == "$text" ]] || fail "an X11 program read '$got', copied '$text' on Wayland"
  back='copied on X11 中文'
  # xclip stays to serve its copy until XWayland ends.
  printf '%s' "$back" | "$session" run "$dir" xclip -i -selection clipboard 2>/dev/null
  got=$("$session" run "$dir" wl-paste --no-newline)
  [[ "$got" == "$back" ]] || fail "pasted '$got' on Wayland, copied '$back' on X11"
fi
if [[ $(id -u) -eq 0 ]]; then
  user=$("$session" run "$dir" id -un)
  [[ "$user" == nobody ]] || fail "clients run as $user, not nobody"
  owner=$(stat -c %U "$dir")
  [[ "$owner" == nobody ]] || fail "the runtime folder belongs to $owner"
fi
if [[ -n $flood ]]; then
  "$session" run "$dir" "$flood" 1000 >"$dir/flood.out" 2>&1 &
  flooder=$!
  for _ in $(seq 600); do
    grep -q '^done ' "$dir/flood.out" && break
    kill -0 "$flooder" 2>/dev/null || fail "the copy flood ended early: $(cat "$dir/flood.out")"
    sleep 0.1
  done
  [[ $(head -1 "$dir/flood.out") == start && $(tail -1 "$dir/flood.out") =~ ^done\ 1000\ [0-9.]+$ ]] ||
    fail "the copy flood said: $(cat "$dir/flood.out")"
  got=$("$session" run "$dir" wl-paste --no-newline)
  [[ "$got" == "flood 999" ]] || fail "pasted '$got' after the copy flood"
  printf 'after the flood' | "$session" run "$dir" wl-copy 2>/dev/null
  for _ in $(seq 100); do kill -0 "$flooder" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$flooder" 2>/dev/null && fail "the copy flood went on after another copy took the clipboard"
  wait "$flooder" || fail "the copy flood ended with status $?"
fi
said="a session as $("$session" run "$dir" id -un) on $(cat "$dir/display")"
[[ $compositor == gnome ]] && said+=" (${flavour[*]:-mutter}, XWayland on $(cat "$dir/x11-display"))"

# A program that asks for a portal has the bus start the document portal,
# which mounts its FUSE file system on $XDG_RUNTIME_DIR/doc where /dev/fuse
# is usable, its helper fusermount3 (a session of its own) unmounting it
# when the portal dies. Killed all at once, as a session's end may, they
# leave the mount behind. The clean-up below must cope.
setsid "$session" run "$dir" dbus-daemon --session --nofork --address="unix:path=$dir/own-bus" >/dev/null 2>&1 &
bus=$!
for _ in $(seq 100); do [[ -S $dir/own-bus ]] && break; sleep 0.1; done
if "$session" run "$dir" env DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/own-bus" dbus-send --session --print-reply \
    --dest=org.freedesktop.portal.Documents /org/freedesktop/portal/documents \
    org.freedesktop.portal.Documents.GetMountPoint >/dev/null 2>&1 &&
    grep -qF " $dir/doc " /proc/self/mountinfo; then
  said+=", the document portal's mount in it"
fi
pkill -KILL -f -- "fusermount3 .* $dir/doc\$" || true
kill -KILL -- "-$bus" 2>/dev/null || true
wait "$bus" 2>/dev/null || true

# Stopping the helper stops all it started: nothing names the session's
# folder on its command line or in its environment (xclip does only there).
# The portal's helpers the bus started are the clean-up's to end.
in_session() {
  pgrep -af -- "$dir" || true
  local f p
  for f in $(grep -lzxF -e "XDG_RUNTIME_DIR=$dir" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f%/environ}
    echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
  done
}
kill "$keeper"
wait "$keeper" 2>/dev/null || true
for _ in $(seq 100); do
  [[ -z $(in_session) ]] && break
  sleep 0.1
done
left=$(in_session)
[[ -z "$left" ]] || fail "still running after the stop: $left"
# The shared clean-up leaves no mount and no folder.
"$here/../support/end-session.py" "$dir" 2>"$log.end"
mounted=$(awk -v d="$dir" 'index($5, d) == 1' /proc/self/mountinfo)
[[ -z $mounted ]] || fail "still mounted in the session's folder after the clean-up: $mounted"
[[ ! -e $dir ]] || fail "the session's folder is left after the clean-up: $(cat "$log.end")"
rm -f "$log.end"
echo "headless-$compositor: $said: copy and paste work${flood:+, a copy flood too}, and nothing is left once stopped"
