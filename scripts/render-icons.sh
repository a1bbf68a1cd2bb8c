#!/usr/bin/env bash
# Renders icons/tidemark.svg into the committed PNG and ICO files:
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 px),
#   icons/icon.ico (16, 24, 32, 48, 64, 128 and 256 px).
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
source "$(dirname "$0")/lib.sh"
require_tools rsvg-convert convert

svg=icons/tidemark.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sizes=(16 24 32 48 64 128 256)
for n in "${sizes[@]}"; do
  # Each size from the vector drawing, not scaled down from a larger bitmap.
  rsvg-convert --width "$n" --height "$n" --keep-aspect-ratio "$svg" --output "$tmp/$n.png"
done

# -strip: no time stamps in the files, so a render without changes is no diff.
convert "$tmp/32.png" -strip PNG32:icons/32x32.png
convert "$tmp/128.png" -strip PNG32:icons/128x128.png
convert "$tmp/256.png" -strip PNG32:icons/128x128@2x.png
frames=()
for n in "${sizes[@]}"; do frames+=("$tmp/$n.png"); done
convert "${frames[@]}" -strip icons/icon.ico
echo "render-icons: icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.ico"
