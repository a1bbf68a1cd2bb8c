# shellcheck shell=bash
# What the scripts share, sourced first: the repository root as the working
# folder ($root), a build folder from an argument, and the checks for what is
# missing, each naming the script that stops.
#   source "$(dirname "$0")/lib.sh"; who="desktop tests"
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
who=${who:-$(basename "$0" .sh)}

# The build folder as an absolute path: the argument, else $root/<default>.
build_dir() {
  local dir=${1:-$root/$2}
  [[ $dir = /* ]] || dir=$root/$dir
  printf '%s\n' "$dir"
}

# Stops when a tool (a command name or a program's path) is missing.
require_tools() {
  local missing=() tool
  for tool; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if ((${#missing[@]})); then
    echo "$who: missing ${missing[*]}; run scripts/setup-deps.sh first" >&2
    exit 1
  fi
}

# Stops when a file or folder is missing: require_files "<what to do>" <path>...
require_files() {
  local hint=$1 path
  shift
  for path; do
    if [[ ! -e $path ]]; then
      echo "$who: $path is missing; $hint" >&2
      exit 1
    fi
  done
}

# node's test runner, one file at a time. A file still running after ten
# minutes is stopped and fails by name, and a file whose tests are done exits
# even if a stray handle would keep it alive: a hang costs minutes, not the
# whole run. Both options are skipped on a node that lacks them.
node_tests() {
  local help flags=(--test --test-concurrency=1 --test-reporter=spec)
  help=$(node --help)
  [[ $help == *--test-timeout* ]] && flags+=(--test-timeout=600000)
  [[ $help == *--test-force-exit* ]] && flags+=(--test-force-exit)
  node "${flags[@]}" "$@"
}
