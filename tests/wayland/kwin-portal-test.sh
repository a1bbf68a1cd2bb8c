#!/usr/bin/env bash
# PortalHotKeys against KDE's real GlobalShortcuts portal: a headless KWin
# session (headless-kwin.sh, whose KWin carries kglobalaccel), with
# xdg-desktop-portal and xdg-desktop-portal-kde started in it, and
# portal_check registering a free chord (granted) and Alt+Tab, which KWin
# itself holds (refused, though the portal names the trigger it was asked for).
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
cleanup() { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; rm -rf "$dir" "$log"; }
trap cleanup EXIT
fail() {
  echo "kwin-portal: $*" >&2
  cat "$log" "$dir"/portal-*.log >&2 2>/dev/null || true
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
# In the session: the portal (which picks KDE's back end from
# XDG_CURRENT_DESKTOP) and KDE's back end (a Qt program on KWin), stopped
# when the check is done.
cat >"$dir/portal-run.sh" <<'RUN'
export XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=wayland
/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$XDG_RUNTIME_DIR/portal-kde.log" 2>&1 &
kde=$!
/usr/libexec/xdg-desktop-portal >"$XDG_RUNTIME_DIR/portal-xdp.log" 2>&1 &
xdp=$!
trap 'kill $xdp $kde 2>/dev/null' EXIT
for _ in $(seq 300); do
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.GlobalShortcuts string:version \
    >/dev/null 2>&1 && break
  sleep 0.1
done
"$XDG_RUNTIME_DIR/portal_check" "$@"
RUN
if [[ $(id -u) -eq 0 ]]; then chown nobody "$dir/portal_check" "$dir/portal-run.sh"; fi

out=$("$session" run "$dir" bash "$dir/portal-run.sh" Ctrl+Alt+V Alt+Tab Ctrl+Alt+V 2>&1) || true
echo "$out"
grep -qx 'portal: GlobalShortcuts available' <<<"$out" || fail "no GlobalShortcuts portal in the session"
# Granted; refused because KWin holds it; refused because this program holds it.
[[ $(grep -c '^Ctrl+Alt+V: granted$' <<<"$out") -eq 1 ]] || fail "Ctrl+Alt+V was not granted exactly once"
grep -q '^Alt+Tab: refused: ' <<<"$out" || fail "Alt+Tab, which KWin holds, was not refused"
grep -q '^Ctrl+Alt+V: refused: .*already registered' <<<"$out" || fail "a chord held here was granted twice"
! grep -q 'release failed' <<<"$out" || fail "a release failed"
echo "kwin-portal: KDE's portal grants a free chord and refuses one KWin holds"
