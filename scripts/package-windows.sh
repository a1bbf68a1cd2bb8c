#!/usr/bin/env bash
# Packs the cross-built program for people to install:
#   <build>/tidemark-<version>-setup.exe   per-user setup (NSIS), with an uninstaller
#   <build>/tidemark-<version>-win64.zip   the same files to unpack anywhere
#   scripts/package-windows.sh [build-windows dir]
who=package
source "$(dirname "$0")/lib.sh"
build=$(build_dir "${1:-}" build-windows)
require_tools x86_64-w64-mingw32-strip makensis

version=$(sed -n 's/^project(tidemark VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
exe=$build/tidemark.exe
loader=$(find "$build/nuget" -path '*/build/native/x64/WebView2Loader.dll' 2>/dev/null | sort | tail -n 1)
for need in "$exe" "$loader" "$build/ui/index.html"; do
  if [[ -z $need || ! -f $need ]]; then
    echo "package: missing ${need:-WebView2Loader.dll under $build/nuget}; run scripts/build-windows.sh first" >&2
    exit 1
  fi
done

stage=$build/stage/tidemark
rm -rf "$build/stage"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/tidemark.exe" "$exe"
cp "$loader" "$stage/WebView2Loader.dll"
cp -r "$build/ui" "$stage/ui"

setup=$build/tidemark-$version-setup.exe
zip=$build/tidemark-$version-win64.zip
rm -f "$setup" "$zip"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$root/icons/icon.ico" -DOUT="$setup" \
  packaging/windows/tidemark.nsi
(cd "$build/stage" && cmake -E tar cf "$zip" --format=zip tidemark)
echo "package: $setup"
echo "package: $zip"
