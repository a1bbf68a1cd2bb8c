#!/usr/bin/env bash
# Serves the built launcher page on localhost for a plain browser, where it
# runs on its preview back end (demonstration data, toasts). Builds the page
# first when needed.
#   scripts/preview.sh [build dir] [port]
source "$(dirname "$0")/lib.sh"
build=$(build_dir "${1:-}" build)
port=${2:-${PORT:-8765}}
require_files "run scripts/setup-deps.sh first" node_modules

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" >/dev/null
fi
cmake --build "$build" --target tidemark_ui >/dev/null

exec node - "$build/ui" "$port" <<'JS'
const { startStaticServer } = require(process.cwd() + '/tests/page/support/static-server');
const [dir, port] = process.argv.slice(2);
startStaticServer(dir, null, Number(port)).then(({ url }) => {
  console.log(`Preview of the launcher page: ${url}/index.html`);
  console.log('In the browser console: __MOCK__.simulateCopy("text") adds a copy, __MOCK__.reset() starts over.');
  console.log('Stop with Ctrl+C.');
});
JS
