#!/usr/bin/env bash
# Desktop tests: each test file starts its own virtual X desktop (Xvfb,
# openbox, a private session bus, trayer when asked) and drives real windows
# with xdotool: the scenarios every desktop shares (tests/scenarios) through
# the Linux driver, and the Linux-only files of tests/desktop.
#   scripts/test-desktop.sh [<build dir>] [test files...]
# The program under test is <build>/tidemark-automated; helper programs are
# compiled into <build>/desktop-tools, screenshots go to
# <build>/desktop-screenshots, and the hostile-clipboard scenario adds its
# figures to <build>/reliability-report.txt.
who="desktop tests"
source "$(dirname "$0")/lib.sh"

build=$(build_dir "${1:-}" build)
shift || true
require_tools Xvfb openbox dbus-daemon trayer xdotool xwininfo xprop xclip import convert cc

mkdir -p "$build"
rm -rf "$build/desktop-screenshots"
mkdir -p "$build/desktop-screenshots"

export TIDEMARK_BUILD_DIR=$build TIDEMARK_DRIVER=linux

files=("$@")
((${#files[@]})) || files=(tests/scenarios/*.test.js tests/desktop/*.test.js)
# One file at a time: each brings up a whole desktop, and two cores are enough
# for one desktop and the program under test.
status=0
node_tests "${files[@]}" || status=$?
echo "screenshots: $build/desktop-screenshots"
exit $status
