#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the
# unit tests again under ThreadSanitizer and under Address/UB sanitizers,
# bounded fuzzing, the page tests in Chromium, the reliability and desktop
# tests, the Wayland and GNOME tests again in a Debian testing root (today's
# desktops), and the Windows build with its tests under Wine. Prints the
# total time.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   build, unit tests, the preview page tests and the
#                             Wayland scenarios only: a few minutes, for everyday work
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)
jobs=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
quick=0
[[ ${1:-} == --quick ]] && quick=1

section() { printf '\n=== %s (%ss so far)\n' "$1" "$(( $(date +%s) - start ))"; }

section "set-up"
scripts/setup-deps.sh

section "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
report=$root/build/reliability-report.txt
# The hostile-clipboard scenario under Wine writes its figures beside its build.
windows_report=$root/build-windows/reliability-report.txt
rm -f "$report" "$windows_report"

section "unit tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

if ((quick)); then
  section "page tests (preview back end)"
  scripts/test-page.sh "$root/build" --preview-only
  section "Wayland scenarios (the real program in a headless sway)"
  scripts/test-wayland.sh --only sway "$root/build"
  section "done"
  echo "quick tier passed in $(( $(date +%s) - start ))s (the full command is scripts/test.sh)"
  exit 0
fi

section "unit tests under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTIDEMARK_SANITIZE=thread -DTIDEMARK_BENCH=OFF -DTIDEMARK_DESKTOP=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target unit_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 300

section "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTIDEMARK_SANITIZE=address,undefined -DTIDEMARK_BENCH=OFF -DTIDEMARK_DESKTOP=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target unit_tests
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300

section "fuzzing (${FUZZ_SECONDS}s per target, Address/UB sanitizers)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIDEMARK_FUZZ=ON -DTIDEMARK_TESTS=OFF -DTIDEMARK_BENCH=OFF -DTIDEMARK_DESKTOP=OFF \
  -DTIDEMARK_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j"$jobs"
for target in build-fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  work="build-fuzz/corpus-$name"
  mkdir -p "$work"
  dirs=("$work")
  [[ -d "tests/fuzz/seeds/${name#fuzz_}" ]] && dirs+=("tests/fuzz/seeds/${name#fuzz_}")
  echo "--- $name"
  # The targets' data folders go in a temporary folder of their own, removed after.
  scratch="build-fuzz/tmp-$name"
  rm -rf "$scratch" && mkdir -p "$scratch"
  if ! TMPDIR="$root/$scratch" UBSAN_OPTIONS="halt_on_error=1" ASAN_OPTIONS="detect_leaks=0" "$target" -max_total_time="$FUZZ_SECONDS" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dirs[@]}" >"build-fuzz/$name.log" 2>&1; then
    tail -n 40 "build-fuzz/$name.log"
    echo "fuzz target $name failed"
    exit 1
  fi
  rm -rf "$scratch"
  grep -E '^(stat::number_of_executed_units|Done)' "build-fuzz/$name.log" || tail -n 3 "build-fuzz/$name.log"
  runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "build-fuzz/$name.log" | grep -oE '[0-9]+$' || echo "?")
  echo "bad inputs tried by $name (ASan+UBSan, ${FUZZ_SECONDS}s): $runs" >>"$report"
done

section "page tests"
scripts/test-page.sh "$root/build"

section "reliability tests (kills, full disk, read-only folder)"
scripts/test-reliability.sh "$root/build"

section "desktop tests (the real program on a virtual X desktop)"
scripts/test-desktop.sh "$root/build"

section "Wayland scenarios (the real program in a headless sway, KWin and gnome-shell)"
scripts/test-wayland.sh "$root/build"

section "Debian testing lab: the Wayland and GNOME tests on today's desktops (GNOME 50, Plasma 6, sway 1.12)"
scripts/test-lab.sh

section "Windows: cross build, and tests under Wine"
windows_start=$(date +%s)
scripts/build-windows.sh
scripts/test-windows.sh "$root/build-windows"
echo "Windows part: $(( $(date +%s) - windows_start ))s"

section "reliability report"
cat "$report"
for compositor in wayland:sway kwin:KWin gnome:GNOME; do
  if [[ -f $root/build/${compositor%%:*}-reliability-report.txt ]]; then
    echo "--- on Wayland (${compositor#*:})"
    cat "$root/build/${compositor%%:*}-reliability-report.txt"
  fi
done
if [[ -f $windows_report ]]; then
  echo "--- under Wine"
  cat "$windows_report"
fi

section "done"
echo "all tests passed in $(( $(date +%s) - start ))s"
