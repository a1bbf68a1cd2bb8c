#!/usr/bin/env bash
# Today's desktops, tried for real: a Debian testing root (GNOME 50, Plasma 6,
# sway 1.12) made with mmdebstrap from the set-up's own package list for
# testing, tidemark built inside it, and there the Wayland and GNOME tests.
#
#   scripts/test-lab.sh [--root-only] [ctest regex]
#
# Inside, the build is <root>/work/tidemark/build-lab; the Wayland and GNOME
# ctests run there, then the shared scenarios on sway, KWin and gnome-shell
# (scripts/test-wayland.sh; TIDEMARK_LAB_SCENARIOS="--only kwin", say, picks
# one compositor). A ctest regex runs those ctests only.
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

[[ $(id -u) -eq 0 ]] || { echo "$who: needs root for its chroot and bind mounts (sudo scripts/test.sh)" >&2; exit 1; }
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
  # The mirror serves testing frozen at one date: its Release is past its
  # Valid-Until. A download that fails is tried once more.
  local try
  for try in 1 2; do
    rm -rf --one-file-system "$lab.new"
    mmdebstrap --quiet --variant=apt \
      --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='APT::Install-Recommends "false"' \
      --include="$(paste -sd, <<<"$packages")" \
      "$suite" "$lab.new" "deb $(mirror) $suite main" && break
    ((try == 2)) && { echo "$who: mmdebstrap could not make the Debian $suite root" >&2; exit 1; }
    echo "$who: mmdebstrap failed; trying once more" >&2
  done
  touch "$lab.new/.ready"
  mv "$lab.new" "$lab"
  echo "$who: root made in $(( $(date +%s) - start ))s"
}

make_root
[[ ${1:-} == --root-only ]] && exit 0

# The Wayland and GNOME ctests: every test that starts a session or speaks
# to a desktop service.
LAB_TESTS=${1:-'^(wayland_|kwin_|gnome_|portal_)'}
scenarios=1
(($# >= 1)) && scenarios=0

tree=$lab/work/tidemark
mounted=()
leave() {
  local m p
  # Whatever still runs in the root goes first: nothing of the lab outlives it.
  for p in /proc/[0-9]*; do
    if [[ $(readlink "$p/root" 2>/dev/null) == "$lab" ]]; then kill -KILL "${p#/proc/}" 2>/dev/null || true; fi
  done
  # What the lab mounted, deepest first, and anything a session left under it.
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount --lazy "${mounted[i]}" 2>/dev/null || true; done
  tests/support/end-session.py "$lab/tmp/"tidemark-* 2>/dev/null || true
  awk -v r="$lab/" 'index($5, r) == 1 {print $5}' /proc/self/mountinfo | sort -r | while read -r m; do
    echo "$who: a mount was left under the root, detached: $m" >&2
    umount --lazy "$m" || true
  done
}
trap leave EXIT
for m in proc sys dev dev/pts dev/shm; do
  mkdir -p "$lab/$m"
  mount --bind "/$m" "$lab/$m"
  mounted+=("$lab/$m")
done
mkdir -p "$lab/tmp/.X11-unix"
chmod 1777 "$lab/tmp" "$lab/tmp/.X11-unix"

# The checkout as it stands (what git would commit and what it does not
# ignore), and the npm packages the page's build copies from; only files
# whose content changed are written, and unchanged ones keep their times
# (no -t: a fresh clone's new times would make the build inside start over).
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | rsync -rlp --checksum --from0 --files-from=- ./ "$tree/"
rsync -rlp --checksum --delete node_modules/ "$tree/node_modules/"
chown -R root:root "$tree"

inside() {
  chroot "$lab" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb "$@"
}
versions=$(inside sh -c 'for p in gnome-shell mutter kwin-wayland sway xdg-desktop-portal xdg-desktop-portal-kde xdg-desktop-portal-gnome libwebkit2gtk-4.1-0 libwayland-client0; do printf "%s %s\n" "$p" "$(dpkg-query -W -f="\${Version}" "$p" 2>/dev/null)"; done')
echo "$who: in the root: $(tr '\n' ',' <<<"$versions" | sed 's/,$//; s/,/, /g')"

build_start=$(date +%s)
inside sh -c "cd /work/tidemark && cmake -S . -B build-lab -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIDEMARK_BENCH=OFF >/dev/null && cmake --build build-lab -j$(nproc)"
echo "$who: built inside in $(( $(date +%s) - build_start ))s"

status=0
if [[ -n $LAB_TESTS ]]; then
  tests_start=$(date +%s)
  inside sh -c "cd /work/tidemark/build-lab && ctest --output-on-failure -j$(nproc) --timeout 300 -R '$LAB_TESTS'" || status=$?
  echo "$who: the Wayland and GNOME ctests on today's desktops: $(( $(date +%s) - tests_start ))s"
fi
if ((scenarios)); then
  scenarios_start=$(date +%s)
  # OpenGL does not work in a plain chroot: KWin's screenshot service cancels.
  inside env TIDEMARK_NO_GL="OpenGL does not work in the lab's chroot, and KWin's screenshot service wants it" \
    sh -c "cd /work/tidemark && scripts/test-wayland.sh ${TIDEMARK_LAB_SCENARIOS:-} build-lab" || status=$?
  echo "$who: the shared scenarios on today's sway, KWin and gnome-shell: $(( $(date +%s) - scenarios_start ))s"
fi
echo "$who: done in $(( $(date +%s) - start ))s"
exit $status
