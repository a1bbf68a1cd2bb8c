#!/usr/bin/env bash
# Windows desktop tests: the test build of the Windows program under Wine.
# Each test file brings up Xvfb with a Wine virtual desktop of its own (a
# copy of one prefix prepared for the run, its own wineserver) and drives it
# with real X input (xdotool, xclip, the X server's own keyboard).
#   scripts/test-windows-desktop.sh <absolute build-windows dir>
# The program under test is <build>/tidemark-automated.exe; helper programs
# are compiled into <build>/windows-test-tools and screenshots go to
# <build>/windows-desktop-screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)

build=${1:-$root/build-windows}
[[ $build = /* ]] || build=$root/$build

missing=()
for tool in Xvfb xdotool xclip xwininfo import convert cc x86_64-w64-mingw32-gcc /usr/lib/wine/wine64 /usr/lib/wine/wineserver64; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "windows desktop tests: missing ${missing[*]}; run scripts/setup-deps.sh first" >&2
  exit 1
fi
if [[ ! -x $build/tidemark-automated.exe ]]; then
  echo "windows desktop tests: $build/tidemark-automated.exe is missing; build it with" >&2
  echo "  cmake --build $build --target tidemark-automated" >&2
  exit 1
fi

rm -rf "$build/windows-desktop-screenshots"
mkdir -p "$build/windows-desktop-screenshots"
export TIDEMARK_WINDOWS_BUILD_DIR=$build

# One prepared prefix for the run (wineboot takes 10 to 20 s, a copy 2 s),
# removed at the end with whatever a test left behind.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tidemark-wine-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TIDEMARK_WINE_TEMPLATE=$scratch/prefix
node -e "require('./tests/windows/support/wine').preparedPrefix().catch((e) => { console.error(e.message); process.exit(1); })"
echo "wine prefix prepared in $(( $(date +%s) - start ))s"

# One file at a time: two cores carry one Wine desktop and the program.
status=0
node --test --test-concurrency=1 --test-reporter=spec tests/windows/*.test.js || status=$?
echo "screenshots: $build/windows-desktop-screenshots"
echo "windows desktop tests took $(( $(date +%s) - start ))s"
exit $status
