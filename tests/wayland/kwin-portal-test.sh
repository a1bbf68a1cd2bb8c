#!/usr/bin/env bash
# PortalHotKeys against KDE's real GlobalShortcuts portal: a headless KWin
# session (headless-kwin.sh, whose KWin carries kglobalaccel), with
# xdg-desktop-portal and xdg-desktop-portal-kde started in it by its bus, and
# portal_check registering a free chord (granted) and Alt+Tab, which another
# component holds (refused, though the portal may name the trigger it was
# asked for); then a press of the granted chord, run through kglobalaccel; and
# nothing of them left in kglobalaccel once released. Where the portal asks
# the person in a dialog (KDE 6 does, for each new shortcut), Return through
# KWin's fake input (kwin_tool) answers it, as a person would. The portal
# knows the program by the package's menu entry (its app id), and files the
# shortcuts under a kglobalaccel component named after it (Plasma 6) or
# after the session (5.27).
#
#   kwin-portal-test.sh PORTAL_CHECK KWIN_TOOL DESKTOP_ENTRY
set -euo pipefail
usage="usage: $0 path/to/portal_check path/to/kwin_tool path/to/com.ferngate.app.desktop"
check=${1:?$usage}
tool=${2:?$usage}
entry=${3:?$usage}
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

# The session's user may not read the build folder: the tools go in with it.
cp "$check" "$dir/portal_check"
cp "$tool" "$dir/kwin_tool"
# GLib passes over an entry whose Exec names no program there: it names the
# check, with no grant of KWin's.
grep -v '^X-KDE-Wayland-Interfaces=' "$entry" | sed "s|^Exec=.*|Exec=$dir/portal_check|" >"$dir/data/applications/com.ferngate.app.desktop"
printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=kwin_tool' "Exec=$dir/kwin_tool" 'NoDisplay=true' \
  'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input' >"$dir/data/applications/kwin_tool.desktop"
# In the session: the bus starts the portal on the first call, and the
# portal KDE's back end (a Qt program on KWin) when XDG_CURRENT_DESKTOP says
# KDE; both end with the session's bus and KWin.
cat >"$dir/portal-run.sh" <<'RUN'
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.UpdateActivationEnvironment \
  dict:string:string:XDG_CURRENT_DESKTOP,KDE,QT_QPA_PLATFORM,wayland,WAYLAND_DISPLAY,"$WAYLAND_DISPLAY" >/dev/null
# Answers the portal's dialogs, if it shows any, while COMMAND runs.
answering() {
  "$@" &
  local run=$!
  while kill -0 "$run" 2>/dev/null; do
    sleep 1
    "$XDG_RUNTIME_DIR/kwin_tool" keys Return 2>/dev/null || true
  done
  wait "$run"
}
# The component the portal filed the shortcuts under, once there is one.
component() {
  local c
  for c in com_ferngate_app tidemark; do
    dbus-send --session --print-reply --dest=org.kde.kglobalaccel "/component/$c" \
      org.kde.kglobalaccel.Component.allShortcutInfos >/dev/null 2>&1 && { echo "/component/$c"; return; }
  done
  echo /component/tidemark
}
# Another component holds Alt+Tab in kglobalaccel, as KWin's window switcher
# does on a full desktop (a headless KWin 6 may not load it): Qt's Alt with Tab;
# the flags: present, not loaded from a file.
rival='array:string:rival,hold,Rival,Hold the key'
dbus-send --session --print-reply --dest=org.kde.kglobalaccel /kglobalaccel org.kde.KGlobalAccel.doRegister "$rival" >/dev/null
dbus-send --session --print-reply --dest=org.kde.kglobalaccel /kglobalaccel org.kde.KGlobalAccel.setShortcut "$rival" \
  "array:int32:$((0x08000000 | 0x01000001))" uint32:6 >/dev/null
answering "$XDG_RUNTIME_DIR/portal_check" Ctrl+Alt+V Alt+Tab Ctrl+Alt+V || true
# A press: kglobalaccel (inside KWin) runs the shortcut as if its keys were
# typed, and the portal tells the session's owner.
echo "--- press"
answering "$XDG_RUNTIME_DIR/portal_check" --wait-press Ctrl+Alt+V >"$XDG_RUNTIME_DIR/press.out" 2>&1 &
check=$!
for _ in $(seq 300); do
  grep -q granted "$XDG_RUNTIME_DIR/press.out" && break
  sleep 0.1
done
dbus-send --session --print-reply --dest=org.kde.kglobalaccel "$(component)" \
  org.kde.kglobalaccel.Component.invokeShortcut string:CTRL+ALT+v string:default >/dev/null || true
wait $check || true
cat "$XDG_RUNTIME_DIR/press.out"
# Released chords leave nothing in kglobalaccel that would keep their keys.
echo "--- left in kglobalaccel"
dbus-send --session --print-reply --dest=org.kde.kglobalaccel "$(component)" \
  org.kde.kglobalaccel.Component.allShortcutInfos 2>&1 | grep -E 'string "(CTRL|ALT)' || true
RUN
if [[ $(id -u) -eq 0 ]]; then chown -R nobody "$dir/portal_check" "$dir/kwin_tool" "$dir/data" "$dir/portal-run.sh"; fi

out=$("$session" run "$dir" bash "$dir/portal-run.sh" 2>&1) || true
echo "$out"
grep -qx 'portal: GlobalShortcuts available' <<<"$out" || fail "no GlobalShortcuts portal in the session"
# Granted; refused because KWin holds it; refused because this program holds it.
first=$(sed '/^--- press$/q' <<<"$out")
[[ $(grep -c '^Ctrl+Alt+V: granted$' <<<"$first") -eq 1 ]] || fail "Ctrl+Alt+V was not granted exactly once"
# Where the portal asks in a dialog (KDE 6), the person's answer decides, and
# Return there takes the key the dialog offers; elsewhere (5.27) the check
# against kglobalaccel refuses it.
asked=0
grep -q "waiting for the answer in the desktop's shortcut dialog" <<<"$out" && asked=1
if ((asked)); then
  grep -qE '^Alt\+Tab: (granted|refused: )' <<<"$out" || fail "no outcome for Alt+Tab"
  said_alt_tab="Alt+Tab, held by another component, was $(grep -oE '^Alt\+Tab: (granted|refused)' <<<"$out" | cut -d' ' -f2) by the person's answer in the dialog"
else
  grep -q '^Alt+Tab: refused: ' <<<"$out" || fail "Alt+Tab, which another component holds, was not refused"
  said_alt_tab="refuses one another component holds"
fi
grep -q '^Ctrl+Alt+V: refused: .*already registered' <<<"$out" || fail "a chord held here was granted twice"
! grep -q 'release failed' <<<"$out" || fail "a release failed"
grep -qx 'Control+Alt+KeyV: pressed' <<<"$out" || fail "the press of a granted chord did not reach its handler"
left=$(sed -n '/^--- left in kglobalaccel$/,$p' <<<"$out" | tail -n +2)
[[ -z "$left" ]] || fail "released shortcuts stayed in kglobalaccel: $left"
echo "kwin-portal: KDE's portal grants a free chord, $said_alt_tab, brings its presses, and keeps nothing once released"
