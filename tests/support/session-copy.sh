#!/usr/bin/env bash
# Prints, a line each, the path by which a test session's user can run each
# FILE: the FILE itself where that user can reach it, else a copy in FOLDER.
#
#   session-copy.sh FOLDER FILE...
#
# As root a session is the user nobody's, who cannot enter a checkout in a
# private home (Debian makes new homes 0700): it could neither exec the build's
# programs nor read its own /proc/self/exe. FOLDER is made when a copy is
# needed (readable by all; a program that all may run already is linked
# there where the file system allows, which costs nothing), with the page and
# icon folders (`ui/`, `icons/`) beside a program that has them, as the
# program looks there. Files beside each other stay beside each other. The
# caller removes FOLDER (tests/support/end-session.py does).
set -euo pipefail
(($# >= 2)) || { echo "usage: $0 FOLDER FILE..." >&2; exit 2; }
folder=$1
shift

reachable() {
  [[ $(id -u) -ne 0 ]] && return 0
  setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups test -r "$1" -a -x "$1" 2>/dev/null
}

for file; do
  file=$(realpath "$file")
  if reachable "$file"; then
    printf '%s\n' "$file"
    continue
  fi
  if [[ ! -d $folder ]]; then
    mkdir -p "$folder"
    chmod 755 "$folder"
  fi
  copy=$folder/$(basename "$file")
  if [[ ! -e $copy ]]; then
    # A link shares the file's mode: only one that all may run already.
    if [[ $(stat -c %A "$file") != *r?x || ! $(cp -l "$file" "$copy" 2>/dev/null && echo linked) ]]; then
      cp "$file" "$copy"
      chmod a+rx "$copy"
    fi
  fi
  # The program's resources: its page and icons.
  if [[ -f $(dirname "$file")/ui/index.html ]]; then
    for resource in ui icons; do
      [[ -d $(dirname "$file")/$resource && ! -e $folder/$resource ]] || continue
      cp -r "$(dirname "$file")/$resource" "$folder/$resource"
      chmod -R a+rX "$folder/$resource"
    done
  fi
  printf '%s\n' "$copy"
done
