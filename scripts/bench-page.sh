#!/usr/bin/env bash
# Page benchmark: one keystroke in the favourites search with 100 to 20,000
# favourites, and a full history render, in Debian's Chromium. Prints medians.
#   scripts/bench-page.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build

if [[ ! -d node_modules/playwright-core ]]; then
  echo "page benchmark: node_modules is missing; run scripts/setup-deps.sh first" >&2
  exit 1
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" >/dev/null
fi
cmake --build "$build" --target tidemark_ui >/dev/null
exec node bench/page/bench.js "$build/ui"
