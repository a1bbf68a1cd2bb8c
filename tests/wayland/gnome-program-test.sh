#!/usr/bin/env bash
# The real program on a headless GNOME session (headless-gnome.sh), as a user
# meets it there. With gnome-shell and GNOME's keybinding daemon
# (gsd-media-keys): a copy in a Wayland-native GTK window is kept; the
# shortcut is written as a GNOME custom keybinding that runs --toggle
# (Alt+Space is GNOME's own, so the next preset, Alt+V); that chord, typed
# while the GTK window has the focus, brings up the launcher; 1 pastes the
# entry into the GTK window through mutter's remote desktop, and the history
# is unchanged; --forget-shortcut removes the keybinding. With mutter alone
# and the keys taken away (the test build's switch): a paste leaves the entry
# on the clipboard, types nothing, and the launcher hides by itself.
#
#   gnome-program-test.sh PROGRAM MUTTER_PASTE_CHECK PASTE_TARGET_GTK [gnome-shell|copy-only]
set -euo pipefail
usage="usage: $0 path/to/tidemark-automated path/to/mutter_paste_check path/to/paste_target_gtk [gnome-shell|copy-only]"
program=${1:?$usage}
check=${2:?$usage}
target=${3:?$usage}
mode=${4:-gnome-shell}
case $mode in
  gnome-shell) shell=gnome-shell ;;
  copy-only) shell=mutter ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
session=$here/headless-gnome.sh
started=$(date +%s)

dir=$(mktemp -u /tmp/tidemark-gnome-program.XXXXXX)
log=$(mktemp /tmp/tidemark-gnome-program-log.XXXXXX)
"$session" start "$dir" "$shell" >"$log" 2>&1 &
keeper=$!
cleanup() { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; "$here/../support/end-session.py" "$dir" "$log"; }
trap cleanup EXIT
fail() {
  echo "gnome-program: $*" >&2
  cat "$log" >&2 2>/dev/null || true
  exit 1
}
for _ in $(seq 600); do
  [[ -s "$dir/display" ]] && break
  kill -0 "$keeper" 2>/dev/null || fail "$shell ended before it was ready"
  sleep 0.1
done
[[ -s "$dir/display" ]] || fail "$shell was not ready within 60 s"

# The session's user may not read the build folder: the program (with its
# page and icons, as in a build tree) and the tools go in with it.
mkdir "$dir/app"
cp "$program" "$dir/app/tidemark"
cp -r "$(dirname "$program")/ui" "$(dirname "$program")/icons" "$dir/app/"
cp "$check" "$dir/mutter_paste_check"
cp "$target" "$dir/paste_target_gtk"
cat >"$dir/program-run.sh" <<'RUN'
set -u
cd "$XDG_RUNTIME_DIR"
mode=$1
text='copied in GNOME 中文'
custom=org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tidemark/
# Waits (30 s at most) until the command succeeds.
eventually() {
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
say() { echo "$*"; }
stop() {
  echo "FAILED: $*"
  echo "--- the program's stderr:"; cat app.err
  echo "--- its output:"; cat app.out
  echo "--- the GTK window's:"; tail -n 5 target.out; tail -n 5 target.err
  echo "--- its data:"; ls -l data/com.ferngate.app 2>&1; head -c 600 data/com.ferngate.app/data.json 2>&1
  exit 1
}
focused() { [[ $(grep -E '^focus-(in|out)$' target.out | tail -n 1) == focus-in ]]; }
unfocused() { [[ $(grep -E '^focus-(in|out)$' target.out | tail -n 1) == focus-out ]]; }
field() { grep '^field ' target.out | tail -n 1; }
field_is() { [[ $(field) == "field \"$1\"" ]]; }
launcher_shown() { xdotool search --onlyvisible --name '剪贴板管理器' >/dev/null 2>&1; }
launcher_hidden() { ! launcher_shown; }
typed() { [[ $(grep -c '^typed' keys.out) -ge $1 ]]; }
kept() { grep -qF "$text" data/com.ferngate.app/data.json 2>/dev/null; }
# Mutter's remote-desktop sessions alive but the session's own waker's: GNOME
# shows a screen-sharing indicator for each.
remote_sessions() {
  gdbus introspect --session --dest org.gnome.Mutter.RemoteDesktop --object-path /org/gnome/Mutter/RemoteDesktop/Session |
    grep -E '^ +node ' | awk '{print $2}' | grep -vxF "$(basename "$(cat waker-session)")" || true
}
bound() { [[ $(gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings) == *tidemark* ]]; }
type_keys() {
  local n=$(( $(grep -c '^typed' keys.out) + 1 ))
  echo "keys $*" >&4
  eventually typed "$n" || stop "the keys $* were not typed: $(cat keys.out)"
}

mkfifo target.in keys.in
if [[ $mode == gnome-shell ]]; then
  /usr/libexec/gsd-media-keys >gsd.log 2>&1 &
fi
./paste_target_gtk --app-id gnome-paste-target --title "gnome paste target" <target.in >target.out 2>target.err &
exec 3>target.in
./mutter_paste_check <keys.in >keys.out 2>&1 &
exec 4>keys.in
eventually focused || stop "the GTK window never got the focus: $(cat target.err)"

# Someone who has met it before: no welcome over the list.
mkdir -p data/com.ferngate.app
touch data/com.ferngate.app/first_run_done
no_keys=()
[[ $mode == copy-only ]] && no_keys=(TIDEMARK_TEST_NO_KEYS=1)
env "${no_keys[@]}" app/tidemark --autostart >app.out 2>app.err &
app=$!
eventually grep -q '^tidemark: .*running the' app.err || stop "no platform line"
line=$(grep '^tidemark: .*running the' app.err)
say "$line"
[[ $line == *"running the X11 platform through XWayland, with GNOME's own means: the shortcut as a GNOME custom keybinding running --toggle"* ]] ||
  stop "the platform line does not name GNOME's means"
if [[ $mode == copy-only ]]; then
  [[ $line == *"no way to type keys"* ]] || stop "the platform line does not say that no key can be typed"
else
  [[ $line == *"keys through mutter's remote desktop"* ]] || stop "the platform line does not name mutter's remote desktop"
fi

# Up and watching: a copy made before the watcher starts counts as one
# that was there at start, which is not kept.
eventually grep -q '^Registered Alt+V as global shortcut' app.out || stop "Alt+V was not registered"
eventually grep -q '^\[fit_window_height\]' app.out || stop "the page did not load"
sleep 1
echo "copy $text" >&3
eventually kept || stop "the copy in the GTK window was not kept"
say "a copy in the Wayland GTK window is kept"
eventually focused || stop "the GTK window lost the focus"

if [[ $mode == gnome-shell ]]; then
  grep -q '^Alt+Space registration failed: .*GNOME' app.err || stop "Alt+Space was not refused as GNOME's own"
  eventually bound || stop "no tidemark entry in GNOME's custom keybindings"
  [[ $(gsettings get "$custom" binding) == "'<Alt>v'" ]] || stop "the keybinding is $(gsettings get "$custom" binding)"
  [[ $(gsettings get "$custom" command) == *"tidemark' --toggle"* ]] || stop "the keybinding runs $(gsettings get "$custom" command)"
  say "the shortcut is GNOME's custom keybinding $(gsettings get "$custom" binding) running $(gsettings get "$custom" command)"
  # gsd-media-keys takes the new binding a moment after it is written.
  for _ in $(seq 20); do
    type_keys Alt_L v
    eventually launcher_shown && break
  done
  launcher_shown || stop "Alt+V over the GTK window did not bring up the launcher: $(cat gsd.log)"
  say "Alt+V over the Wayland window brought up the launcher"
  sleep 1
  type_keys 1
  eventually field_is "$text" || stop "1 did not paste into the GTK window: $(field)"
  say "1 pasted \"$text\" into the Wayland window"
  [[ $(grep -o -F "$text" data/com.ferngate.app/data.json | wc -l) == 1 ]] || stop "the history changed"
  sleep 5
  [[ -z $(remote_sessions) ]] || stop "remote-desktop sessions alive 5 s after the paste: $(remote_sessions)"
  say "5 s after the paste no remote-desktop session of the program's is alive (no screen-sharing indicator)"
  # A layout without v in front (Russian beside US): the paste still arrives.
  gsettings set org.gnome.desktop.input-sources sources "[('xkb', 'ru'), ('xkb', 'us')]"
  second='второй текст'
  eventually focused || stop "the GTK window lost the focus"
  echo "copy $second" >&3
  eventually grep -qF "$second" data/com.ferngate.app/data.json || stop "the second copy was not kept"
  app/tidemark --toggle 2>/dev/null || stop "--toggle failed"
  eventually launcher_shown || stop "--toggle did not bring up the launcher"
  sleep 1
  type_keys 1
  eventually field_is "$text$second" || stop "1 did not paste with the Russian layout in front: $(field)"
  say "with the Russian layout in front, 1 pasted \"$second\" too"
  app/tidemark --forget-shortcut 2>forget.err || stop "--forget-shortcut failed: $(cat forget.err)"
  grep -q 'removed the GNOME keyboard shortcut' forget.err || stop "--forget-shortcut said: $(cat forget.err)"
  bound && stop "the keybinding is still listed after --forget-shortcut"
  say "--forget-shortcut removed the keybinding"
else
  app/tidemark --toggle 2>/dev/null || stop "--toggle failed"
  eventually launcher_shown || stop "--toggle did not bring up the launcher"
  sleep 1
  type_keys 1
  eventually launcher_hidden || stop "the launcher did not hide after the copy-only paste"
  eventually focused || stop "the GTK window did not get the focus back"
  [[ $(xclip -o -selection clipboard 2>/dev/null) == "$text" ]] || stop "the clipboard holds $(xclip -o -selection clipboard 2>&1)"
  sleep 1
  [[ -z $(field) ]] || stop "keys were typed after all: $(field)"
  grep -q "paste: " app.err && stop "the paste complained: $(grep 'paste: ' app.err)"
  say "without keys, 1 left the entry on the clipboard, typed nothing, and the launcher hid"
fi
kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && stop "the program did not end when told"
echo "program: done"
RUN
if [[ $(id -u) -eq 0 ]]; then chown -R nobody "$dir/app" "$dir/mutter_paste_check" "$dir/paste_target_gtk" "$dir/program-run.sh"; fi

out=$("$session" run "$dir" bash "$dir/program-run.sh" "$mode" 2>&1) || true
echo "$out"
grep -qx 'program: done' <<<"$out" || fail "the program on $shell did not do what a user asks of it"
echo "gnome-program: on $shell ($mode) everything above held, in $(( $(date +%s) - started )) s"
