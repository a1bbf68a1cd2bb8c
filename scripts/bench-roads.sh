#!/usr/bin/env bash
# Latency benchmark of the two roads on a virtual desktop: shortcut to the
# launcher shown and focused, copy to the page's "clipboard-update", paste
# command to the text in a target window, and the idle program's CPU and
# wake-ups, process by process, beside the floor of its two polls. Prints a
# table; exits non-zero only when something could not be measured.
#   scripts/bench-roads.sh  (BENCH_SAMPLES=30, BENCH_IDLE_SECONDS=60, BENCH_IDLE_PERIODS=3)
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in Xvfb openbox dbus-daemon trayer xdotool xwininfo xprop xclip node cmake cc; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "roads benchmark: missing ${missing[*]}; run scripts/setup-deps.sh first" >&2
  exit 1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2

export TIDEMARK_BUILD_DIR=$PWD/build
exec node bench/desktop/roads.bench.js
