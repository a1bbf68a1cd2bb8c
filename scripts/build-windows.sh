#!/usr/bin/env bash
# Cross-builds the Windows program with Debian's mingw-w64 into build-windows/
# (tidemark.exe, and the test programs that run under Wine). Extra arguments
# go to the build step, e.g. --target unit_tests; without them the setup
# (tidemark-<version>-setup.exe) and the portable zip are made too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build build-windows -j"$(nproc)" "$@"
# A whole build also makes the packages: the setup and the portable zip.
if (($# == 0)); then
  scripts/package-windows.sh "$PWD/build-windows"
fi
