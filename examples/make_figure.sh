#!/bin/sh
# Makes docs/before-after.png for the README: the example picture beside what
# the program makes of it. Needs ImageMagick and a build (cmake --workflow --preset example).
set -eu
cd "$(dirname "$0")/.."
convert=/usr/bin/convert
"$convert" -size 256x256 -depth 8 gray:examples/vemdo-noise.256 \
  -size 256x256 -depth 8 gray:build/example/result_vemdo.256 \
  -bordercolor white -border 4 +append -strip docs/before-after.png
echo "docs/before-after.png"
