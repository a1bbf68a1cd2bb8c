#!/usr/bin/env bash
# Checks a session helper (headless-sway.sh or headless-kwin.sh) as the
# scenario drivers will use it: a session comes up, a client run in it
# copies and another pastes, as nobody when started as root, and nothing of
# it is left once it is stopped.
#
#   headless-session-test.sh sway|kwin
set -euo pipefail
compositor=${1:?usage: $0 sway|kwin}
session=$(dirname "$0")/headless-$compositor.sh
[[ -x "$session" ]] || { echo "$0: no session helper $session" >&2; exit 2; }
dir=$(mktemp -u /tmp/tidemark-$compositor-test.XXXXXX)
log=$(mktemp /tmp/tidemark-$compositor-test-log.XXXXXX)
"$session" start "$dir" >"$log" 2>&1 &
keeper=$!
cleanup() { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; rm -rf "$dir" "$log"; }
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
if [[ $(id -u) -eq 0 ]]; then
  user=$("$session" run "$dir" id -un)
  [[ "$user" == nobody ]] || fail "clients run as $user, not nobody"
  owner=$(stat -c %U "$dir")
  [[ "$owner" == nobody ]] || fail "the runtime folder belongs to $owner"
fi
said="a session as $("$session" run "$dir" id -un) on $(cat "$dir/display")"

# Stopping the helper stops all it started.
kill "$keeper"
wait "$keeper" 2>/dev/null || true
for _ in $(seq 100); do
  pgrep -f -- "$dir" >/dev/null || break
  sleep 0.1
done
left=$(pgrep -af -- "$dir" || true)
[[ -z "$left" ]] || fail "still running after the stop: $left"
echo "headless-$compositor: $said: copy and paste work, and nothing is left once stopped"
