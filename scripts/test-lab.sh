#!/usr/bin/env bash
# Today's desktops, tried for real: a Debian testing root (GNOME 50, Plasma 6,
# sway 1.12) made with mmdebstrap from the set-up's own package list for
# testing, tidemark built inside it, and there the Wayland and GNOME tests.
#
#   scripts/test-lab.sh [--root-only]
#
# The root is cached outside the checkout, in $TIDEMARK_LAB_CACHE (default
# /var/cache/tidemark-lab), under the hash of its package list: a new list
# makes a new root, and the old one is removed. Only Debian's packages are
# downloaded, from the mirror the host's apt already uses. The checkout is
# copied in (only changed files, so the build inside stays incremental);
# every mount made for the lab is undone when it ends, whatever happens.
# Needs root (chroot, mounts).
who="lab"
source "$(dirname "$0")/lib.sh"

[[ $(id -u) -eq 0 ]] || { echo "$who: needs root (chroot and bind mounts)" >&2; exit 1; }
require_tools mmdebstrap chroot mount umount rsync

cache=${TIDEMARK_LAB_CACHE:-/var/cache/tidemark-lab}
suite=forky
packages=$(scripts/setup-deps.sh --testing-list)
stamp=$(printf '%s\n' "$suite" "$packages" | sha256sum | cut -c1-16)
lab=$cache/$suite-$stamp
start=$(date +%s)

# The host's Debian mirror, from its apt sources (deb822 or one-line form).
mirror() {
  local uri
  uri=$(grep -hoE '^URIs: *\S+' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -1)
  [[ -n $uri ]] || uri=$(grep -hoE '^deb +\S+' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v security | head -1)
  [[ -n $uri ]] || { echo "$who: no Debian mirror in the host's apt sources" >&2; exit 1; }
  printf '%s\n' "$uri"
}

make_root() {
  if [[ -f $lab/.ready ]]; then
    echo "$who: Debian $suite root cached in $lab"
    return
  fi
  mkdir -p "$cache"
  # Roots of older lists go: each is several GB.
  for old in "$cache"/"$suite"-*; do
    [[ -e $old && $old != "$lab" ]] || continue
    echo "$who: removing the root of an older package list: $old"
    rm -rf --one-file-system "$old"
  done
  rm -rf --one-file-system "$lab.new"
  echo "$who: making a Debian $suite root with $(wc -l <<<"$packages") packages of the set-up's list (several minutes)"
  # The mirror serves testing frozen at one date: its Release is past its Valid-Until.
  mmdebstrap --quiet --variant=apt \
    --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='APT::Install-Recommends "false"' \
    --include="$(paste -sd, <<<"$packages")" \
    "$suite" "$lab.new" "deb $(mirror) $suite main"
  touch "$lab.new/.ready"
  mv "$lab.new" "$lab"
  echo "$who: root made in $(( $(date +%s) - start ))s"
}

make_root
[[ ${1:-} == --root-only ]] && exit 0
