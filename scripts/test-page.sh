#!/usr/bin/env bash
# Page tests: node's test runner drives Debian's Chromium through
# playwright-core against the built page on a loopback server.
#   scripts/test-page.sh <absolute build dir> [--preview-only]
# Runs the page's own rules under node alone (tests/page/unit) and the preview
# suite always, and the suite against the real command dispatcher when
# <build>/page_host has been built (unless --preview-only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build
preview_only=0
[[ ${2:-} == --preview-only ]] && preview_only=1

if [[ ! -d node_modules/playwright-core ]]; then
  echo "page tests: node_modules is missing; run scripts/setup-deps.sh first" >&2
  exit 1
fi
if [[ ! -x /usr/bin/chromium ]]; then
  echo "page tests: /usr/bin/chromium is missing; run scripts/setup-deps.sh first" >&2
  exit 1
fi

# Bring the page up to date; only the page target, so a C++ change in
# progress elsewhere does not stop the page tests.
if [[ -f $build/CMakeCache.txt ]]; then
  cmake --build "$build" --target tidemark_ui >/dev/null
fi
if [[ ! -f $build/ui/index.html ]]; then
  echo "page tests: $build/ui/index.html not found; build first (cmake --build $build)" >&2
  exit 1
fi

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
node --test --test-concurrency=1 --test-reporter=spec "${files[@]}" || status=$?
echo "screenshots: $build/screenshots"
exit $status
