#!/usr/bin/env bash
# Tests that try to break it: kills during saves, a full disk and a read-only
# folder, and the desktop-side reliability tests; prints what it tried.
#   scripts/test-reliability.sh <absolute build dir>
source "$(dirname "$0")/lib.sh"
build=$(build_dir "${1:-}" build)
KILLS=${KILLS:-300}

work=$(mktemp -d /tmp/tidemark-crash.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/crash_harness" "$build/crash_driver" "$work" "$KILLS" | tee -a "$build/reliability-report.txt"

export TIDEMARK_BUILD_DIR=$build
node_tests tests/reliability/*.test.js
