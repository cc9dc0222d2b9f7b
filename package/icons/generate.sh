#!/bin/bash
# Renders the raster icons from quillmere-sphere.svg: Quillmere.png at
# 1254 x 1254 (also the page's icon.png, byte for byte) and the hicolor
# sizes. The build uses the committed PNGs; run this only after changing the
# drawing. Needs rsvg-convert (Debian package librsvg2-bin).
set -u
prog=generate-icons
here=$(cd "$(dirname "$0")" && pwd) || exit 1
source_svg=$here/quillmere-sphere.svg

command -v rsvg-convert >/dev/null 2>&1 || {
  echo "$prog: rsvg-convert is missing (install librsvg2-bin)" >&2
  exit 1
}

# rsvg-convert writes 8-bit RGBA with a transparent background.
render() {
  rsvg-convert --width "$1" --height "$1" --output "$2" "$source_svg" || {
    echo "$prog: could not render $2" >&2
    exit 1
  }
}

render 1254 "$here/Quillmere.png"
for size in 48 64 128 256 512; do
  render "$size" "$here/quillmere-$size.png"
done
cp -- "$here/Quillmere.png" "$here/../../app/web/icon.png" || exit 1
