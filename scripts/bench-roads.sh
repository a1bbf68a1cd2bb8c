#!/usr/bin/env bash
# Latency benchmark of the two roads on a virtual desktop: shortcut to the
# launcher shown and focused, copy to the page's "clipboard-update", paste
# command to the text in a target window, and the idle program's CPU and
# wake-ups, process by process, beside the floor of its two polls. Prints a
# table; exits non-zero only when something could not be measured.
#   scripts/bench-roads.sh  (BENCH_SAMPLES=30, BENCH_IDLE_SECONDS=60, BENCH_IDLE_PERIODS=3, BENCH_IDLE_SETTLE_SECONDS=15)
who="roads benchmark"
source "$(dirname "$0")/lib.sh"
require_tools Xvfb openbox dbus-daemon trayer xdotool xwininfo xprop xclip node cmake cc

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2

export TIDEMARK_BUILD_DIR=$PWD/build
exec node bench/desktop/roads.bench.js
