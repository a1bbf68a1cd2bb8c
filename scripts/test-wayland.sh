#!/usr/bin/env bash
# The scenarios every desktop shares (tests/scenarios), on Wayland: on
# headless sway, on headless KWin with its portals, then on headless
# gnome-shell (tests/drivers/gnome.js: the program through XWayland with
# GNOME's keybinding, keys through mutter's remote desktop). Each test file starts
# its own session (tests/wayland/headless-{sway,kwin}.sh) and drives the
# program through the Wayland driver (tests/drivers/wayland.js): on sway with
# wl-copy, wtype and `tidemark --toggle`; on KWin with wl-copy, the shortcut
# its portal grants and tests/wayland/tools/kwin_tool.c for keys and
# screenshots. The tray goes to a StatusNotifier host of our own
# (tests/wayland/tools/tray_host.c). Stories that need what a compositor
# cannot give (hot keys, a minimised window or a pointer on sway, a keyboard
# left to other windows beside the launcher) are skipped with the reason
# printed.
#   scripts/test-wayland.sh [--only sway|kwin|gnome] [<build dir>] [test files...]
# The program under test is <build>/tidemark-automated, the paste target
# <build>/paste_target_gtk; screenshots go to <build>/wayland-screenshots
# (sway), <build>/kwin-screenshots and gnome-screenshots, the hostile-clipboard
# figures to <build>/{wayland,kwin,gnome}-reliability-report.txt.
who="Wayland scenarios"
source "$(dirname "$0")/lib.sh"

compositors=(sway kwin gnome)
if [[ ${1:-} == --only ]]; then
  [[ ${2:-} == sway || ${2:-} == kwin || ${2:-} == gnome ]] || { echo "$who: --only sway, kwin or gnome" >&2; exit 2; }
  compositors=("$2")
  shift 2
fi
build=$(build_dir "${1:-}" build)
shift || true
require_tools dbus-daemon dbus-send wl-copy setpriv
[[ " ${compositors[*]} " == *" sway "* ]] && require_tools sway wtype grim swaymsg
[[ " ${compositors[*]} " == *" kwin "* ]] && require_tools kwin_wayland
[[ " ${compositors[*]} " == *" gnome "* ]] && require_tools gnome-shell xclip xdotool xwininfo dbus-monitor &&
  require_files "install GNOME's keybinding daemon (scripts/setup-deps.sh)" /usr/libexec/gsd-media-keys "$build/mutter_paste_check"
require_files "build it first" "$build/tidemark-automated" "$build/paste_target_gtk" "$build/tray_host" "$build/kwin_tool" \
  "$build/copy_flood_wl" \
  "$build/com.ferngate.app.desktop"
[[ " ${compositors[*]} " == *" kwin "* ]] &&
  require_files "install KDE's portals (scripts/setup-deps.sh)" /usr/libexec/xdg-desktop-portal \
    /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
export TIDEMARK_BUILD_DIR=$build

files=("$@")
((${#files[@]})) || files=(tests/scenarios/*.test.js)
status=0
for compositor in "${compositors[@]}"; do
  driver=$compositor
  [[ $compositor == sway ]] && driver=wayland
  rm -rf "$build/$driver-screenshots" "$build/$driver-reliability-report.txt"
  mkdir -p "$build/$driver-screenshots"
  start=$(date +%s)
  TIDEMARK_DRIVER=$driver node_tests "${files[@]}" || status=$?
  echo "Wayland scenarios on $compositor: $(($(date +%s) - start))s; screenshots: $build/$driver-screenshots"
done
exit $status
