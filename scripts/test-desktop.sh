#!/usr/bin/env bash
# Desktop tests: each test file starts its own virtual X desktop (Xvfb,
# openbox, a private session bus, trayer when asked) and drives real windows
# with xdotool.
#   scripts/test-desktop.sh <absolute build dir>
# The program under test is <build>/tidemark; helper programs are compiled
# into <build>/desktop-tools and screenshots go to <build>/desktop-screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build

missing=()
for tool in Xvfb openbox dbus-daemon trayer xdotool xwininfo xprop import convert cc; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "desktop tests: missing ${missing[*]}; run scripts/setup-deps.sh first" >&2
  exit 1
fi

mkdir -p "$build"
rm -rf "$build/desktop-screenshots"
mkdir -p "$build/desktop-screenshots"

export TIDEMARK_BUILD_DIR=$build

# One file at a time: each brings up a whole desktop, and two cores are enough
# for one desktop and the program under test.
status=0
node --test --test-concurrency=1 --test-reporter=spec tests/desktop/*.test.js || status=$?
echo "screenshots: $build/desktop-screenshots"
exit $status
