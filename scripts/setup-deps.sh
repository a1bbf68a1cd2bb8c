#!/usr/bin/env bash
# Installs the Debian and npm packages the build and the tests need, and only
# those that are missing. Safe to run again: a machine that has everything
# installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# One package a line; kept here so run.sh and test.sh share one list.
DEBIAN_PACKAGES=(
  # build
  g++ cmake make pkg-config git dpkg-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-dev
  # the software-centre entry's validator (appstreamcli)
  appstream
  # desktop program: GTK 3, WebKitGTK 4.1, X11 extensions, tray
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libgtk-layer-shell-dev
  libx11-dev libxext-dev libxtst-dev libxi-dev libxfixes-dev
  fonts-noto-cjk
  # a virtual desktop for the run command and the desktop tests
  xvfb openbox dbus-x11 trayer xdotool xclip x11-utils x11-apps imagemagick librsvg2-bin
  # Wayland: the client library and scanner, and headless sway and KWin
  # (with a session bus of its own) with a clipboard client and a screenshot
  # tool for the tests
  libwayland-dev libwayland-bin wayland-protocols sway wl-clipboard grim wtype
  kwin-wayland dbus-daemon
  # Wayland keys and windows: keymaps for the virtual keyboard, KDE's
  # protocol files (fake input, window management)
  libxkbcommon-dev plasma-wayland-protocols
  # KDE's shortcut portal in the headless KWin (its Qt back end needs qtwayland5)
  xdg-desktop-portal xdg-desktop-portal-kde qtwayland5
  # headless GNOME: mutter and gnome-shell (with XWayland), GNOME's and GTK's
  # portal back ends, and GLib's Python binding for the session's waker
  mutter gnome-shell xdg-desktop-portal-gnome xdg-desktop-portal-gtk python3-gi
  # the page's icon font is cut down at build time
  fonttools python3-brotli
  # page tests
  chromium
  # the Windows build (mingw-w64, posix threads) and its tests under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 nsis
  # the Debian testing lab (scripts/test-lab.sh): its root and the checkout's copy there
  mmdebstrap rsync
)
# The Debian testing lab (scripts/test-lab.sh) installs the same list in its
# root, less what testing has no candidate for or the lab does not run (Wine
# and the Windows build, Chromium's page tests, fuzzing, benchmarks, trayer), plus what the host
# has already or the lab's sessions need there: KDE 6's portal aborts without
# qt6-wayland; gnome-shell there wants XWayland and xauth.
TESTING_LEAVE_OUT=(trayer wine wine64 mingw-w64 g++-mingw-w64-x86-64-posix nsis chromium clang libclang-rt-dev
  libbenchmark-dev mmdebstrap rsync)
TESTING_EXTRA=(nodejs npm ca-certificates xwayland xauth wayland-utils libglib2.0-bin python3-dbus gir1.2-gtk-3.0
  qt6-wayland stalonetray procps psmisc util-linux fuse3 python3 ninja-build)
if [[ ${1:-} == --testing-list ]]; then
  for p in "${DEBIAN_PACKAGES[@]}" "${TESTING_EXTRA[@]}"; do
    [[ " ${TESTING_LEAVE_OUT[*]} " == *" $p "* ]] || echo "$p"
  done | sort -u
  exit 0
fi

# Node.js may come from elsewhere than Debian (with its own npm): only a
# missing node or npm asks for Debian's packages.
command -v node >/dev/null 2>&1 || DEBIAN_PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || DEBIAN_PACKAGES+=(npm)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  [[ "$p" == \#* ]] && continue
  # A package counts as present only when dpkg says it is installed.
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing missing packages: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: all Debian packages present"
fi

# npm side: fonts, the pinyin converter and the browser driver, pinned by the lock file.
if [[ -f package-lock.json ]]; then
  if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund
  else
    echo "setup: npm packages present"
  fi
fi

# Windows build: the WebView2 SDK (its header and x64 loader DLL) from NuGet,
# pinned in packaging/windows/webview2.csproj and restored into the Windows
# build tree; nothing of it is committed.
WEBVIEW2_VERSION=$(sed -n 's/.*"Microsoft\.Web\.WebView2" Version="\[\([^]]*\)\]".*/\1/p' packaging/windows/webview2.csproj)
WEBVIEW2_PACKAGES="$PWD/build-windows/nuget"
WEBVIEW2_NATIVE="$WEBVIEW2_PACKAGES/microsoft.web.webview2/$WEBVIEW2_VERSION/build/native"
if [[ -f "$WEBVIEW2_NATIVE/include/WebView2.h" && -f "$WEBVIEW2_NATIVE/x64/WebView2Loader.dll" ]]; then
  echo "setup: WebView2 SDK $WEBVIEW2_VERSION present"
elif ! command -v dotnet >/dev/null 2>&1; then
  echo "setup: dotnet not found: the Windows build needs it to fetch the WebView2 SDK" >&2
  exit 1
else
  echo "setup: dotnet restore (WebView2 SDK $WEBVIEW2_VERSION)"
  # Its own intermediate folder: the restore leaves nothing in the source tree.
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore packaging/windows/webview2.csproj --packages "$WEBVIEW2_PACKAGES" \
    -p:BaseIntermediateOutputPath="$WEBVIEW2_PACKAGES/obj/" --verbosity quiet
fi
