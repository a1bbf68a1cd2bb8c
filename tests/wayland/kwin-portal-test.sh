#!/usr/bin/env bash
# PortalHotKeys against KDE's real GlobalShortcuts portal: a headless KWin
# session (headless-kwin.sh, whose KWin carries kglobalaccel), with
# xdg-desktop-portal and xdg-desktop-portal-kde started in it by its bus, and
# portal_check registering a free chord (granted) and Alt+Tab, which KWin
# itself holds (refused, though the portal names the trigger it was asked
# for); then a press of the granted chord, run through kglobalaccel; and
# nothing of them left in kglobalaccel once released.
#
#   kwin-portal-test.sh PORTAL_CHECK
set -euo pipefail
check=${1:?usage: $0 path/to/portal_check}
here=$(cd "$(dirname "$0")" && pwd)
session=$here/headless-kwin.sh
for p in /usr/libexec/xdg-desktop-portal /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde; do
  [[ -x $p ]] || { echo "kwin-portal: $p is not installed (scripts/setup-deps.sh)" >&2; exit 1; }
done

dir=$(mktemp -u /tmp/tidemark-kwin-portal.XXXXXX)
log=$(mktemp /tmp/tidemark-kwin-portal-log.XXXXXX)
"$session" start "$dir" >"$log" 2>&1 &
keeper=$!
cleanup() { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; "$here/../support/end-session.py" "$dir" "$log"; }
trap cleanup EXIT
fail() {
  echo "kwin-portal: $*" >&2
  cat "$log" >&2 2>/dev/null || true
  exit 1
}
for _ in $(seq 600); do
  [[ -s "$dir/display" ]] && break
  kill -0 "$keeper" 2>/dev/null || fail "KWin ended before it was ready"
  sleep 0.1
done
[[ -s "$dir/display" ]] || fail "KWin was not ready within 60 s"

# The session's user may not read the build folder: the tool goes in with it.
cp "$check" "$dir/portal_check"
# In the session: the bus starts the portal on the first call, and the
# portal KDE's back end (a Qt program on KWin) when XDG_CURRENT_DESKTOP says
# KDE; both end with the session's bus and KWin.
cat >"$dir/portal-run.sh" <<'RUN'
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.UpdateActivationEnvironment \
  dict:string:string:XDG_CURRENT_DESKTOP,KDE,QT_QPA_PLATFORM,wayland,WAYLAND_DISPLAY,"$WAYLAND_DISPLAY" >/dev/null
"$XDG_RUNTIME_DIR/portal_check" Ctrl+Alt+V Alt+Tab Ctrl+Alt+V || true
# A press: kglobalaccel (inside KWin) runs the shortcut as if its keys were
# typed, and the portal tells the session's owner.
echo "--- press"
"$XDG_RUNTIME_DIR/portal_check" --wait-press Ctrl+Alt+V >"$XDG_RUNTIME_DIR/press.out" 2>&1 &
check=$!
for _ in $(seq 100); do
  grep -q granted "$XDG_RUNTIME_DIR/press.out" && break
  sleep 0.1
done
dbus-send --session --print-reply --dest=org.kde.kglobalaccel /component/tidemark \
  org.kde.kglobalaccel.Component.invokeShortcut string:CTRL+ALT+v string:default >/dev/null || true
wait $check || true
cat "$XDG_RUNTIME_DIR/press.out"
# Released chords leave nothing in kglobalaccel that would keep their keys.
echo "--- left in kglobalaccel"
dbus-send --session --print-reply --dest=org.kde.kglobalaccel /component/tidemark \
  org.kde.kglobalaccel.Component.allShortcutInfos 2>&1 | grep -E 'string "(CTRL|ALT)' || true
RUN
if [[ $(id -u) -eq 0 ]]; then chown nobody "$dir/portal_check" "$dir/portal-run.sh"; fi

out=$("$session" run "$dir" bash "$dir/portal-run.sh" 2>&1) || true
echo "$out"
grep -qx 'portal: GlobalShortcuts available' <<<"$out" || fail "no GlobalShortcuts portal in the session"
# Granted; refused because KWin holds it; refused because this program holds it.
first=$(sed '/^--- press$/q' <<<"$out")
[[ $(grep -c '^Ctrl+Alt+V: granted$' <<<"$first") -eq 1 ]] || fail "Ctrl+Alt+V was not granted exactly once"
grep -q '^Alt+Tab: refused: ' <<<"$out" || fail "Alt+Tab, which KWin holds, was not refused"
grep -q '^Ctrl+Alt+V: refused: .*already registered' <<<"$out" || fail "a chord held here was granted twice"
! grep -q 'release failed' <<<"$out" || fail "a release failed"
grep -qx 'Control+Alt+KeyV: pressed' <<<"$out" || fail "the press of a granted chord did not reach its handler"
left=$(sed -n '/^--- left in kglobalaccel$/,$p' <<<"$out" | tail -n +2)
[[ -z "$left" ]] || fail "released shortcuts stayed in kglobalaccel: $left"
echo "kwin-portal: KDE's portal grants a free chord, refuses one KWin holds, brings its presses, and keeps nothing once released"
