#!/usr/bin/env bash
# Ctrl+V through mutter's remote desktop (MutterKeyboard, in
# mutter_paste_check) into a Wayland-native GTK window of the tests' own, in a
# headless GNOME session (headless-gnome.sh): a copy made with wl-copy lands
# in the window's field, twice, from one program that keeps its
# remote-desktop session between the two pastes.
#
#   gnome-keyboard-test.sh MUTTER_PASTE_CHECK PASTE_TARGET_GTK [mutter|gnome-shell]
set -euo pipefail
usage="usage: $0 path/to/mutter_paste_check path/to/paste_target_gtk [mutter|gnome-shell]"
check=${1:?$usage}
target=${2:?$usage}
shell=${3:-mutter}
here=$(cd "$(dirname "$0")" && pwd)
session=$here/headless-gnome.sh

dir=$(mktemp -u /tmp/tidemark-gnome-keys.XXXXXX)
log=$(mktemp /tmp/tidemark-gnome-keys-log.XXXXXX)
"$session" start "$dir" "$shell" >"$log" 2>&1 &
keeper=$!
cleanup() { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; "$here/../support/end-session.py" "$dir" "$log"; }
trap cleanup EXIT
fail() {
  echo "gnome-keyboard: $*" >&2
  cat "$log" >&2 2>/dev/null || true
  exit 1
}
for _ in $(seq 600); do
  [[ -s "$dir/display" ]] && break
  kill -0 "$keeper" 2>/dev/null || fail "$shell ended before it was ready"
  sleep 0.1
done
[[ -s "$dir/display" ]] || fail "$shell was not ready within 60 s"

# The session's user may not read the build folder: the tools go in with it.
cp "$check" "$dir/mutter_paste_check"
cp "$target" "$dir/paste_target_gtk"
cat >"$dir/keyboard-run.sh" <<'RUN'
set -u
cd "$XDG_RUNTIME_DIR"
text='pasted through mutter 中文'
# Waits (20 s at most) until the command succeeds.
eventually() {
  for _ in $(seq 200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
focused() { [[ $(grep -E '^focus-(in|out)$' target.out | tail -n 1) == focus-in ]]; }
field_is() { [[ $(grep '^field ' target.out | tail -n 1) == "field \"$1\"" ]]; }
said() { grep -qx "$1" check.out; }
pastes_said() { [[ $(grep -cx pasted check.out) -ge $1 ]]; }
mkfifo target.in check.in
./paste_target_gtk --app-id gnome-paste-target --title "gnome paste target" <target.in >target.out 2>target.err &
exec 3>target.in
./mutter_paste_check <check.in >check.out 2>&1 &
exec 4>check.in
eventually focused || { echo "the target never got the focus"; cat target.err; exit 1; }
# wl-copy takes the focus for a moment (mutter has no data-control) and gives it back.
printf '%s' "$text" | wl-copy 2>/dev/null
eventually focused || { echo "the target did not get the focus back after wl-copy"; exit 1; }
eventually said 'mutter: remote desktop available' || { echo "mutter_paste_check: $(cat check.out)"; exit 1; }
for round in 1 2; do
  echo paste >&4
  eventually pastes_said "$round" || { echo "paste $round: $(cat check.out)"; exit 1; }
  [[ $round == 1 ]] && want=$text || want=$text$text
  eventually field_is "$want" || { echo "paste $round: the field holds $(grep '^field ' target.out | tail -n 1)"; exit 1; }
  echo "paste $round: the field holds \"$want\""
done
! grep -q '^failed' check.out || { cat check.out; exit 1; }
echo "keys: done"
RUN
if [[ $(id -u) -eq 0 ]]; then chown nobody "$dir/mutter_paste_check" "$dir/paste_target_gtk" "$dir/keyboard-run.sh"; fi

out=$("$session" run "$dir" bash "$dir/keyboard-run.sh" 2>&1) || true
echo "$out"
grep -qx 'keys: done' <<<"$out" || fail "Ctrl+V through mutter's remote desktop did not land in the GTK window"
echo "gnome-keyboard: on $shell, Ctrl+V typed through mutter's remote desktop pastes into a Wayland-native GTK window, twice in one session"
