#!/usr/bin/env bash
# Page tests: node's test runner drives Debian's Chromium through
# playwright-core against the built page on a loopback server.
#   scripts/test-page.sh <absolute build dir> [--preview-only]
# Runs the page's own rules under node alone (tests/page/unit) and the preview
# suite always, and the suite against the real command dispatcher when
# <build>/page_host has been built (unless --preview-only).
who="page tests"
source "$(dirname "$0")/lib.sh"

build=$(build_dir "${1:-}" build)
preview_only=0
[[ ${2:-} == --preview-only ]] && preview_only=1
require_tools /usr/bin/chromium
require_files "run scripts/setup-deps.sh first" node_modules/playwright-core

# Bring the page up to date; only the page target, so a C++ change in
# progress elsewhere does not stop the page tests.
if [[ -f $build/CMakeCache.txt ]]; then
  cmake --build "$build" --target tidemark_ui >/dev/null
fi
require_files "build first (cmake --build $build)" "$build/ui/index.html"

rm -rf "$build/screenshots"
mkdir -p "$build/screenshots"

export TIDEMARK_BUILD_DIR=$build
export TIDEMARK_UI_DIR=$build/ui
export TIDEMARK_SCREENSHOTS=$build/screenshots

files=(tests/page/unit/*.test.mjs tests/page/preview/*.test.js)
if ((preview_only)); then
  echo "real back-end suite skipped: --preview-only"
elif [[ -x $build/page_host ]]; then
  export TIDEMARK_PAGE_HOST=$build/page_host
  files+=(tests/page/real/*.test.js)
else
  echo "real back-end suite skipped: $build/page_host not built yet"
fi

# Two cores: one browser at a time keeps timings calm and the run predictable.
status=0
node_tests "${files[@]}" || status=$?
echo "screenshots: $build/screenshots"
exit $status
