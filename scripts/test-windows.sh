#!/usr/bin/env bash
# Windows tests under Wine, against a cross build (scripts/build-windows.sh):
# the unit tests (on an Xvfb of their own, for the launcher window they
# make), the fuzz targets over their seeds, the page tests against
# the Windows page host, the program's imports, and the desktop tests of
# tests/windows/ when the program has been built.
#   scripts/test-windows.sh [<build-windows dir>]
# One prefix is prepared per run (for a user named 张三, so the profile's
# paths leave ASCII) and copied for each group of tests, which keeps one
# wineserver alive for its life.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)

build=${1:-$root/build-windows}
[[ $build = /* ]] || build=$root/$build
WINE64=/usr/lib/wine/wine64
for tool in "$WINE64" /usr/bin/wineserver /usr/bin/x86_64-w64-mingw32-objdump; do
  if [[ ! -x $tool ]]; then
    echo "windows tests: $tool is missing; run scripts/setup-deps.sh first" >&2
    exit 1
  fi
done
if [[ ! -f $build/unit_tests.exe ]]; then
  echo "windows tests: $build/unit_tests.exe not found; run scripts/build-windows.sh first" >&2
  exit 1
fi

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
rm -rf "$template" "$wine_root"/prefix-*
WINEPREFIX=$template timeout 300 "$WINE64" wineboot -i </dev/null >/dev/null 2>&1
# Chinese in Win32-drawn text (menus, message boxes) needs a CJK font.
fonts=$template/drive_c/windows/Fonts
mkdir -p "$fonts"
for f in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc; do
  [[ -f $f ]] && ln -sf "$f" "$fonts/"
done
for face in Tahoma "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
  WINEPREFIX=$template timeout 60 "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "$face" /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f </dev/null >/dev/null 2>&1
done
# The registry reaches the disk when the server ends.
WINEPREFIX=$template wineserver -k >/dev/null 2>&1 || true
WINEPREFIX=$template wineserver -w >/dev/null 2>&1 || true
[[ -d "$template/drive_c/users/张三" ]] || { echo "windows tests: the prefix has no profile for 张三" >&2; exit 1; }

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
if [[ ! -d node_modules/playwright-core || ! -x /usr/bin/chromium ]]; then
  echo "windows tests: node_modules or chromium is missing; run scripts/setup-deps.sh first" >&2
  exit 1
fi
cmake --build "$build" --target tidemark_ui >/dev/null
rm -rf "$build/screenshots"
mkdir -p "$build/screenshots"
TIDEMARK_BUILD_DIR=$build TIDEMARK_UI_DIR=$build/ui TIDEMARK_SCREENSHOTS=$build/screenshots \
  TIDEMARK_PAGE_HOST=$build/page_host.exe TIDEMARK_PAGE_HOST_RUNNER=$WINE64 \
  node --test --test-concurrency=1 --test-reporter=spec tests/page/real/*.test.js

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

shopt -s nullglob
desktop_tests=(tests/windows/*.test.js)
if ((${#desktop_tests[@]})); then
  step "desktop tests in a Wine virtual desktop"
  stop_prefix
  # Each test file copies the prepared prefix and starts its own Xvfb, Wine
  # desktop and programs.
  TIDEMARK_WINDOWS_BUILD=$build TIDEMARK_WINE_PREFIX_TEMPLATE=$template WINE64=$WINE64 \
    node --test --test-concurrency=1 --test-reporter=spec "${desktop_tests[@]}"
fi

stop_prefix
step "windows tests passed"
