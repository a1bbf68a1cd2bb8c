#!/usr/bin/env bash
# Page benchmark: one keystroke in the favourites search with 100 to 20,000
# favourites, and a full history render, in Debian's Chromium. Prints medians.
#   scripts/bench-page.sh [build dir]
who="page benchmark"
source "$(dirname "$0")/lib.sh"
build=$(build_dir "${1:-}" build)
require_files "run scripts/setup-deps.sh first" node_modules/playwright-core
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" >/dev/null
fi
cmake --build "$build" --target tidemark_ui >/dev/null
exec node bench/page/bench.js "$build/ui"
