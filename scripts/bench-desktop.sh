#!/usr/bin/env bash
# Desktop benchmark: start-up times and memory of build/tidemark on virtual
# desktops, beside an empty WebKitGTK window as the memory floor, and where
# the time to the page's first fit goes beside the engine's own start. Prints
# a table; exits non-zero only when something could not be measured.
#   scripts/bench-desktop.sh            (BENCH_RUNS=7 by default)
who="desktop benchmark"
source "$(dirname "$0")/lib.sh"
require_tools Xvfb openbox dbus-daemon trayer xdotool xwininfo xprop node cmake

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2

export TIDEMARK_BUILD_DIR=$PWD/build
exec node bench/desktop/startup.bench.js
