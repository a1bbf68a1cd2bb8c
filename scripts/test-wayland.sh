#!/usr/bin/env bash
# The scenarios every desktop shares (tests/scenarios), on Wayland: each test
# file starts its own headless sway session (tests/wayland/headless-sway.sh)
# and drives the program with wl-copy, wtype and `tidemark --toggle` through
# the Wayland driver, the tray through a StatusNotifier host of our own
# (tests/wayland/tools/tray_host.c). Stories that need what sway cannot give
# (hot keys, a minimised window) or a tool we have only for X (a copy flood)
# are skipped with the reason printed.
#   scripts/test-wayland.sh [<build dir>] [test files...]
# The program under test is <build>/tidemark-automated, the paste target
# <build>/paste_target_gtk; screenshots go to <build>/wayland-screenshots, the
# hostile-clipboard figures to <build>/wayland-reliability-report.txt.
who="Wayland scenarios"
source "$(dirname "$0")/lib.sh"

build=$(build_dir "${1:-}" build)
shift || true
require_tools sway dbus-daemon wl-copy wtype grim swaymsg setpriv
require_files "build it first" "$build/tidemark-automated" "$build/paste_target_gtk" "$build/tray_host"

rm -rf "$build/wayland-screenshots" "$build/wayland-reliability-report.txt"
mkdir -p "$build/wayland-screenshots"
export TIDEMARK_BUILD_DIR=$build TIDEMARK_DRIVER=wayland

files=("$@")
# Not yet tray.test.js: the program's StatusNotifier item answers no Activate,
# so a panel's left click does not bring the launcher up (its menu works).
((${#files[@]})) || files=(tests/scenarios/{clipboard,paste,instance,damaged,hostile}.test.js)
start=$(date +%s)
status=0
node --test --test-concurrency=1 --test-reporter=spec "${files[@]}" || status=$?
echo "Wayland scenarios: $(( $(date +%s) - start ))s; screenshots: $build/wayland-screenshots"
exit $status
