#!/usr/bin/env bash
# A paste through KDE's real RemoteDesktop portal: a headless KWin session
# (headless-kwin.sh) with xdg-desktop-portal and xdg-desktop-portal-kde
# started in it by its bus; the Wayland-native GTK target holds the focus
# and an entry on the clipboard; rdportal_check, a program without the
# desktop entry that would grant it KWin's fake input, opens a RemoteDesktop
# session and sends Ctrl+V through it; the entry must land in the target's
# field. Where the portal asks the person (KDE 6 does, once; 5.27 asks no one
# for an unsandboxed program), Return through KWin's fake input (kwin_tool)
# answers its dialog, as a person would; a second run then asks nothing,
# where the portal remembers (its restore token, kept in a file).
#
#   kwin-rdportal-test.sh RDPORTAL_CHECK PASTE_TARGET KWIN_TOOL DESKTOP_ENTRY
set -euo pipefail
usage="usage: $0 path/to/rdportal_check path/to/paste_target_gtk path/to/kwin_tool path/to/com.ferngate.app.desktop"
check=${1:?$usage}
target=${2:?$usage}
tool=${3:?$usage}
entry=${4:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
session=$here/headless-kwin.sh
for p in /usr/libexec/xdg-desktop-portal /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde; do
  [[ -x $p ]] || { echo "kwin-rdportal: $p is not installed (scripts/setup-deps.sh)" >&2; exit 1; }
done

dir=$(mktemp -u /tmp/tidemark-kwin-rdportal.XXXXXX)
log=$(mktemp /tmp/tidemark-kwin-rdportal-log.XXXXXX)
"$session" start "$dir" >"$log" 2>&1 &
keeper=$!
cleanup() { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; "$here/../support/end-session.py" "$dir" "$log"; }
trap cleanup EXIT
fail() {
  echo "kwin-rdportal: $*" >&2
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
cp "$check" "$dir/rdportal_check"
cp "$target" "$dir/paste_target_gtk"
cp "$tool" "$dir/kwin_tool"
# KWin grants fake input to kwin_tool through an entry naming it; the portal
# knows the program (its app id) by the package's entry.
# GLib passes over an entry whose Exec names no program there: it names the
# check, with no grant of KWin's.
grep -v '^X-KDE-Wayland-Interfaces=' "$entry" | sed "s|^Exec=.*|Exec=$dir/rdportal_check|" >"$dir/data/applications/com.ferngate.app.desktop"
printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=kwin_tool' "Exec=$dir/kwin_tool" 'NoDisplay=true' \
  'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input' >"$dir/data/applications/kwin_tool.desktop"
cat >"$dir/rdportal-run.sh" <<'RUN'
set -u
cd "$XDG_RUNTIME_DIR"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.UpdateActivationEnvironment \
  dict:string:string:XDG_CURRENT_DESKTOP,KDE,QT_QPA_PLATFORM,wayland,WAYLAND_DISPLAY,"$WAYLAND_DISPLAY" >/dev/null
# The target, fed its commands through a pipe kept open, holding the focus
# and the entry on the clipboard.
mkfifo commands
./paste_target_gtk --app-id rdportal-target --title "rdportal target" <commands >target.out 2>target.err &
exec 3>commands
for _ in $(seq 200); do grep -q '^focus-in$' target.out && break; sleep 0.1; done
grep -q '^focus-in$' target.out || { echo "target: never focused"; cat target.err; exit 1; }
echo "copy pasted through the portal" >&3
for _ in $(seq 100); do grep -q '^copied$' target.out && break; sleep 0.1; done
# The first run: a dialog of the portal's, if it shows one, is answered with
# Return until the session has started (60 s at most).
./rdportal_check token >first.out 2>first.err &
first=$!
for _ in $(seq 60); do
  grep -q '^session: ' first.out && break
  kill -0 "$first" 2>/dev/null || break
  sleep 1
  grep -q '^session: ' first.out || ./kwin_tool keys Return 2>/dev/null || true
done
wait "$first"
echo "check: $?"
cat first.out
for _ in $(seq 100); do grep -q '^field "pasted through the portal"$' target.out && break; sleep 0.1; done
# The second run asks no one: nothing answers a dialog now.
echo "--- again"
timeout 30 ./rdportal_check token
echo "check: $?"
for _ in $(seq 100); do grep -q '^field "pasted through the portalpasted through the portal"$' target.out && break; sleep 0.1; done
echo "--- target"
cat target.out
exec 3>&-
RUN
if [[ $(id -u) -eq 0 ]]; then chown -R nobody "$dir/rdportal_check" "$dir/paste_target_gtk" "$dir/kwin_tool" "$dir/data" "$dir/rdportal-run.sh"; fi

out=$("$session" run "$dir" bash "$dir/rdportal-run.sh" 2>&1) || true
echo "$out"
grep -q '^offers: ' <<<"$out" || fail "no compositor answered the check"
! grep -qx 'the compositor offers this program keys of its own' <<<"$out" ||
  fail "KWin gave the check fake input: it must run without the desktop entry's grant"
grep -qx 'portal: RemoteDesktop available' <<<"$out" || fail "no RemoteDesktop portal in the session"
first=$(sed '/^--- again$/q' <<<"$out")
again=$(sed -n '/^--- again$/,/^--- target$/p' <<<"$out")
grep -qx 'session: started' <<<"$first" || fail "the RemoteDesktop session did not start"
grep -qx 'paste: works remote-desktop-portal' <<<"$first" || fail "paste did not say it goes through the portal"
grep -qx 'field "pasted through the portal"' <<<"$out" || fail "Ctrl+V through the portal did not reach the target"
grep -qx 'session: started' <<<"$again" || fail "the second run's session did not start without anyone answering"
grep -qx 'field "pasted through the portalpasted through the portal"' <<<"$out" ||
  fail "the second run's Ctrl+V did not reach the target"
echo "kwin-rdportal: a program without KWin's fake input pastes through KDE's RemoteDesktop portal, and again without a dialog"
