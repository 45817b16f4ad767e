#!/bin/sh
# Makes docs/before-after.png for the README: the example picture beside what
# the program makes of it. Needs ImageMagick; makes the example's result first
# (cmake --workflow --preset example).
set -eu
cd "$(dirname "$0")/.."
convert=/usr/bin/convert
cmake --workflow --preset example >/dev/null
# A failing convert must not leave half a picture in the README's place.
"$convert" -size 256x256 -depth 8 gray:examples/vemdo-noise.256 \
  -size 256x256 -depth 8 gray:build/example/result_vemdo.256 \
  -bordercolor white -border 4 +append -strip png:docs/before-after.png.new
mv docs/before-after.png.new docs/before-after.png
echo "docs/before-after.png"
