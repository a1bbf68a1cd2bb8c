#!/usr/bin/env bash
# Cross-builds the Windows program with Debian's mingw-w64 into build-windows/
# (tidemark.exe, and the test programs that run under Wine). Extra arguments
# go to the build step, e.g. --target unit_tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build build-windows -j"$(nproc)" "$@"
