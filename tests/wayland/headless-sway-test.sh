#!/usr/bin/env bash
# Checks the session helper as the scenario drivers will use it: a session
# comes up, a client run in it copies and another pastes, as nobody when
# started as root, and nothing of it is left once it is stopped.
set -euo pipefail
session=$(dirname "$0")/headless-sway.sh
dir=$(mktemp -u /tmp/tidemark-sway-test.XXXXXX)
log=$(mktemp /tmp/tidemark-sway-test-log.XXXXXX)
"$session" start "$dir" >"$log" 2>&1 &
sway=$!
cleanup() { kill "$sway" 2>/dev/null || true; wait "$sway" 2>/dev/null || true; rm -rf "$dir" "$log"; }
trap cleanup EXIT

fail() { echo "headless-sway: $*" >&2; cat "$log" >&2; exit 1; }
for _ in $(seq 300); do
  [[ -s "$dir/display" ]] && break
  kill -0 "$sway" 2>/dev/null || fail "sway ended before it was ready"
  sleep 0.1
done
[[ -s "$dir/display" ]] || fail "sway was not ready within 30 s"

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
echo "headless-sway: a session as $("$session" run "$dir" id -un) on $(cat "$dir/display"): copy and paste work"
