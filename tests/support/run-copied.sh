#!/usr/bin/env bash
# Runs PROGRAM with ARGS from where a test session's user can reach it, with
# the FILEs it looks for beside itself (tests/support/session-copy.sh), and
# removes the copies afterwards. Exits with the program's status.
#
#   run-copied.sh PROGRAM [FILE...] -- [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=()
while (($#)) && [[ $1 != -- ]]; do files+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
((${#files[@]})) || { echo "usage: $0 PROGRAM [FILE...] -- [ARGS...]" >&2; exit 2; }
copies=$(mktemp -u /tmp/tidemark-programs.XXXXXX)
mapfile -t runnable < <("$here/session-copy.sh" "$copies" "${files[@]}") || exit 1
((${#runnable[@]} == ${#files[@]})) || { echo "$0: could not copy ${files[*]}" >&2; exit 1; }
"${runnable[0]}" "$@"
status=$?
"$here/end-session.py" "$copies"
exit $status
