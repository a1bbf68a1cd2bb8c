#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [[ ! -x build/tidemark ]]; then
  echo "run: the desktop program is not built yet; the back end and its tests are (see scripts/test.sh)." >&2
  exit 1
fi
exec build/tidemark "$@"
