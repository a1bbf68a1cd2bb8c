#!/usr/bin/env bash
# Windows tests under Wine, against a cross build (scripts/build-windows.sh):
# the unit tests (on an Xvfb of their own, for the launcher window they
# make), the fuzz targets over their seeds, the page tests against
# the Windows page host, the program's imports, and the desktop tests: the
# scenarios every desktop shares (tests/scenarios) through the Wine driver
# and the Windows-only files of tests/windows, each file in a Wine virtual
# desktop of its own driven with real X input.
#   scripts/test-windows.sh [--desktop-only] [<build-windows dir>] [desktop test files...]
# --desktop-only runs the desktop tests alone. One prefix is prepared per
# build (tests/windows/support/wine.js, for a user named 张三, so the
# profile's paths leave ASCII) and copied for each group of tests, which
# keeps one wineserver alive for its life. The hostile-clipboard scenario adds
# its figures to <build-windows>/reliability-report.txt.
who="windows tests"
source "$(dirname "$0")/lib.sh"
start=$(date +%s)

desktop_only=0
if [[ ${1:-} == --desktop-only ]]; then
  desktop_only=1
  shift
fi
build=$(build_dir "${1:-}" build-windows)
shift || true
WINE64=/usr/lib/wine/wine64
require_tools "$WINE64" /usr/lib/wine/wineserver64 wineserver x86_64-w64-mingw32-objdump x86_64-w64-mingw32-gcc \
  Xvfb xdotool xclip xwininfo import convert cc node
require_files "run scripts/build-windows.sh first" "$build/unit_tests.exe" "$build/tidemark-automated.exe"

step() { printf -- '--- %s (%ss)\n' "$1" "$(( $(date +%s) - start ))"; }

wine_root=$build/wine
template=$wine_root/template
mkdir -p "$wine_root/home"
# Wine writes menu entries and its own files under HOME: a private one.
export HOME=$wine_root/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export WINEDEBUG=-all
# No menu entries, and no offers to fetch Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export LANG=C.UTF-8
# Wine names the profile after USER, at creation and on every start.
export USER=张三 LOGNAME=张三 TIDEMARK_TEST_PROFILE_NAME=张三
unset DISPLAY WAYLAND_DISPLAY

current_prefix=""
stop_prefix() {
  if [[ -n $current_prefix ]]; then
    WINEPREFIX=$current_prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$current_prefix wineserver -w >/dev/null 2>&1 || true
    rm -rf "$current_prefix"
    current_prefix=""
  fi
}
# An Xvfb of our own on a free display number; DISPLAY names it until stop_xvfb.
xvfb_pid=""
stop_xvfb() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  unset DISPLAY
}
start_xvfb() {
  local n i tries=0 ready=$wine_root/xvfb-display
  for ((n = 600 + RANDOM % 300; n < 1000 && tries < 8; n++)); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    tries=$((tries + 1))
    : >"$ready"
    # Xvfb writes its number to fd 3 once it takes connections; it ends at
    # once when another server took the number meanwhile.
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset -displayfd 3 3>"$ready" </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    for ((i = 0; i < 300; i++)); do
      if [[ -s $ready ]]; then
        export DISPLAY=:$n
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_xvfb
  done
  echo "windows tests: no Xvfb could be started on a free display" >&2
  exit 1
}
trap 'stop_prefix; stop_xvfb' EXIT

# A copy of the prepared prefix for one group, its wineserver kept alive and
# Wine's service processes started with their output on /dev/null: started
# later by a test, they would hold the test runner's pipes open for ever.
start_prefix() {
  stop_prefix
  current_prefix=$wine_root/prefix-$1
  rm -rf "$current_prefix"
  cp -a "$template" "$current_prefix"
  export WINEPREFIX=$current_prefix
  wineserver -p </dev/null >/dev/null 2>&1
  timeout 120 "$WINE64" wineboot </dev/null >/dev/null 2>&1
}

step "preparing a Wine prefix"
rm -rf "$wine_root"/prefix-*
export TIDEMARK_WINE_TEMPLATE=$template
node tests/windows/support/wine.js prepare

# The unit tests, fuzz seeds, page tests and imports: all but the desktop.
program_tests() {
  step "unit tests"
  # The launcher window's contract suite needs windows Wine can show: the unit
  # tests get a display of their own, from the start of their prefix's desktop.
  start_xvfb
  start_prefix unit
  timeout 900 "$WINE64" "$build/unit_tests.exe" --gtest_brief=1 </dev/null
  stop_prefix
  stop_xvfb

  step "fuzz targets over their seeds"
  start_prefix fuzz
  shopt -s nullglob
  drivers=("$build"/fuzz_*_seeds.exe)
  if ((${#drivers[@]} == 0)); then
    echo "windows tests: no fuzz seed drivers in $build" >&2
    exit 1
  fi
  for driver in "${drivers[@]}"; do
    name=$(basename "$driver" _seeds.exe)
    seeds=tests/fuzz/seeds/${name#fuzz_}
    echo "$name: $seeds"
    timeout 300 "$WINE64" "$driver" "$seeds" </dev/null 2>"$build/$name-seeds.log" || {
      tail -n 40 "$build/$name-seeds.log"
      echo "$name failed on a seed" >&2
      exit 1
    }
  done

  step "page tests against the Windows page host"
  start_prefix page
  require_tools /usr/bin/chromium
  require_files "run scripts/setup-deps.sh first" node_modules/playwright-core
  cmake --build "$build" --target tidemark_ui >/dev/null
  rm -rf "$build/screenshots"
  mkdir -p "$build/screenshots"
  TIDEMARK_BUILD_DIR=$build TIDEMARK_UI_DIR=$build/ui TIDEMARK_SCREENSHOTS=$build/screenshots \
    TIDEMARK_PAGE_HOST=$build/page_host.exe TIDEMARK_PAGE_HOST_RUNNER=$WINE64 \
    node_tests tests/page/real/*.test.js

  step "imports of the program"
  # Only the system's DLLs: every import must be one a fresh prefix has in
  # system32 (Wine's stand-ins for Windows' own), none of mingw's runtime.
  check_imports() {
    local exe=$1 bad=0 dll
    while read -r dll; do
      case ${dll,,} in
        libstdc++*|libgcc*|libwinpthread*|*mingw*) echo "$(basename "$exe") imports the runtime DLL $dll" >&2; bad=1; continue ;;
      esac
      if [[ -z $(find "$template/drive_c/windows/system32" -maxdepth 1 -iname "$dll" -print -quit) ]]; then
        echo "$(basename "$exe") imports $dll, which is not a system DLL" >&2
        bad=1
      fi
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
    ((bad == 0)) && echo "$(basename "$exe"): $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
    return $bad
  }
  programs=("$build/unit_tests.exe" "$build/page_host.exe")
  if [[ -f $build/tidemark.exe ]]; then
    programs+=("$build/tidemark.exe")
  else
    echo "tidemark.exe not built yet (no shell in src/platform/windows): its check is skipped"
  fi
  for exe in "${programs[@]}"; do check_imports "$exe"; done
}
# Called outside a condition, so that a failing step still stops the run.
if ((desktop_only == 0)); then program_tests; fi

step "desktop tests in a Wine virtual desktop"
stop_prefix
rm -rf "$build/windows-desktop-screenshots"
mkdir -p "$build/windows-desktop-screenshots"
files=("$@")
((${#files[@]})) || files=(tests/scenarios/*.test.js tests/windows/*.test.js)
# One file at a time: two cores carry one Wine desktop and the program.
status=0
TIDEMARK_WINDOWS_BUILD_DIR=$build TIDEMARK_DRIVER=wine \
  node_tests "${files[@]}" || status=$?
echo "screenshots: $build/windows-desktop-screenshots"
stop_prefix
((status == 0)) || exit $status
step "windows tests passed"
