#!/usr/bin/env bash
# The pinned launcher in a headless sway session. Shown, it holds the
# keyboard; pinned by the page's own button, its layer surface asks for the
# keyboard only on demand (layer-shell 4, which sway offers) and stays up
# while another window gets the focus and the typed keys; unpinned, it asks
# for the keyboard alone again and gets the keys. Sway before 1.9 offers
# version 4 yet keeps the keyboard with an on-demand surface that has it, so
# there the other window's part is left out, and said.
#
#   pinned-launcher-test.sh PROGRAM PASTE_TARGET
# PROGRAM is the test build (tidemark-automated): the page is driven through
# its automation channel; the program's Wayland requests are traced.
set -euo pipefail
program=$(realpath "${1:?usage: $0 PROGRAM PASTE_TARGET}")
target=$(realpath "${2:?usage: $0 PROGRAM PASTE_TARGET}")
here=$(cd "$(dirname "$0")" && pwd)
session=$here/headless-sway.sh
automation=$here/../desktop/support/automation.js
# What the session's user runs, where it can reach it.
copies=$(mktemp -u /tmp/tidemark-programs.XXXXXX)
{ read -r program; read -r target; } < <("$here/../support/session-copy.sh" "$copies" "$program" "$target")
dir=$(mktemp -u /tmp/tidemark-pin-test.XXXXXX)
work=$(mktemp -d /tmp/tidemark-pin-test-log.XXXXXX)
"$session" start "$dir" >"$work/sway.log" 2>&1 &
keeper=$!
cleanup() {
  exec 3>&- 2>/dev/null || true
  kill "$keeper" 2>/dev/null || true
  wait 2>/dev/null || true
  "$here/../support/end-session.py" "$dir" "$work" "$copies"
}
trap cleanup EXIT

fail() {
  echo "pinned-launcher: $*" >&2
  echo "--- the program's stderr:" >&2
  grep -v '^\[' "$work/err" | tail -20 >&2 2>/dev/null || true
  echo "--- the keys the launcher got: $(ask eval "window.typed.join('')" 2>&1)" >&2
  echo "--- the other window's lines:" >&2
  cat "$work/target" >&2 2>/dev/null || true
  exit 1
}
for _ in $(seq 600); do [[ -s $dir/display ]] && break; sleep 0.1; done
[[ -s $dir/display ]] || { cat "$work/sway.log" >&2; fail "sway was not ready within 60 s"; }

# A generous deadline for each outcome.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 150); do
    "$@" && return 0
    sleep 0.2
  done
  fail "$what"
}
# One call on the automation channel: `ask window OP` or `ask eval EXPR`; prints the JSON value.
ask() {
  node -e '
    const { connect } = require(process.argv[1]);
    const [dir, kind, what] = process.argv.slice(2);
    (async () => {
      const c = await connect(dir, { timeout: 30000 });
      try {
        console.log(JSON.stringify(kind === "eval" ? await c.evaluate(what) : await c.window(what)));
      } finally {
        c.close();
      }
    })().catch((e) => { console.error(e.message); process.exit(1); });
  ' "$automation" "$dir" "$@"
}
window_is() { [[ $(ask window "$1" 2>/dev/null) == "$2" ]]; }
# The page marks its pin button once the window has answered.
pinned_is() { [[ $(ask eval "document.getElementById('pin-icon').classList.contains('active')" 2>/dev/null) == "$1" ]]; }
field_is() { grep -qxF "field \"$1\"" "$work/target"; }
launcher_got() { [[ $(ask eval "window.typed.join('')" 2>/dev/null) == "\"$1\"" ]]; }
click_pin() { ask eval "(document.getElementById('pin-icon').click(), true)" >/dev/null || fail "no pin button"; }
swaymsg() {
  local sock
  # A glob, not find: the document portal's mount in the folder cannot be
  # looked into by anyone but the session's user.
  sock=$(compgen -G "$dir/sway-ipc.*.sock" | head -1 || true)
  "$session" run "$dir" env SWAYSOCK="$sock" swaymsg "$@" >/dev/null
}
# Who holds the keyboard shows only in where typed keys go: with no keyboard
# of its own the seat has one only while wtype runs. wtype uploads a keymap
# each run, and GTK 3 may lose the first key after it: a Shift goes first.
type_keys() { "$session" run "$dir" wtype -k Shift_L "$1"; }

# The other window, its input held open.
mkfifo "$work/target-in"
"$session" run "$dir" env NO_AT_BRIDGE=1 "$target" --app-id pin-target --title 'pin target' <"$work/target-in" >"$work/target" 2>&1 &
exec 3>"$work/target-in"
"$session" run "$dir" env WAYLAND_DEBUG=client dbus-run-session -- "$program" --autostart >"$work/out" 2>"$work/err" &
wait_for "no automation channel" test -S "$dir/tidemark-automation.sock"
"$session" run "$dir" "$program" --toggle 2>/dev/null || fail "the second start with --toggle failed"
wait_for "the launcher did not show" window_is is_visible true
# The page itself, not the blank document before it.
page_loaded() {
  [[ $(ask eval "location.protocol === 'tidemark:' && typeof window.tidemark === 'object' && document.readyState === 'complete'") == true ]]
}
wait_for "the launcher's page did not load" page_loaded
ask eval "(window.typed = [], document.addEventListener('keydown', (e) => e.key.length === 1 && window.typed.push(e.key)), true)" >/dev/null ||
  fail "the page does not answer"
type_keys ab
wait_for "the launcher did not get the keys typed while it shows" launcher_got ab

# The keyboard mode the launcher's layer surface asked for last: 1 alone, 2
# on demand. libwayland writes the object as interface@id (1.21) or
# interface#id (1.26).
keyboard_mode_is() {
  [[ $(grep -oE 'zwlr_layer_surface_v1[@#][0-9]+\.set_keyboard_interactivity\([0-9]\)' "$work/err" | tail -1) == *"($1)" ]]
}

# Pinned: another window gets the focus and the keys; the launcher stays.
click_pin
wait_for "the pin button did not pin the launcher" pinned_is true
wait_for "the pinned launcher did not ask for the keyboard on demand" keyboard_mode_is 2
version=$(sway --version | grep -o '[0-9]\+\.[0-9]\+' | head -1)
works_elsewhere=0
if [[ $(printf '%s\n1.9\n' "$version" | sort -V | head -1) == 1.9 ]]; then
  works_elsewhere=1
  # A click on the other window, beside the launcher in the middle of the output.
  swaymsg seat seat0 cursor set 100 100
  swaymsg seat seat0 cursor press button1
  swaymsg seat seat0 cursor release button1
  type_keys pin
  wait_for "the keys typed in the other window did not reach it while the launcher is pinned" field_is pin
  window_is is_visible true || fail "the pinned launcher went away when the other window got the focus"
  launcher_got ab || fail "the launcher got keys typed in the other window"
fi

# Unpinned: the launcher holds the keyboard again.
click_pin
wait_for "the pin button did not unpin the launcher" pinned_is false
wait_for "the unpinned launcher did not ask for the keyboard alone" keyboard_mode_is 1
type_keys cd
if ((works_elsewhere)); then
  wait_for "the unpinned launcher did not get the keys" launcher_got abcd
  ! grep -qE '^field "pin.+"$' "$work/target" || fail "the other window got keys while the launcher held the keyboard"
  echo "pinned-launcher: pinned, the launcher asked for the keyboard on demand and stayed while another window took the focus and the keys; unpinned, it held the keyboard again"
else
  wait_for "the unpinned launcher did not get the keys" launcher_got abcd
  echo "pinned-launcher: pinned, the launcher asked for the keyboard on demand; unpinned, alone again, and it got the keys (sway $version keeps the keyboard with an on-demand surface: the other window's part is left out)"
fi
