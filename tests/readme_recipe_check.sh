#!/usr/bin/env bash
# Runs the README's netpbm pipe recipe exactly as written, in a scratch
# directory, on a PNG that netpbm makes, with the built vemdo-batch first on
# PATH; then checks that its result holds the same pixels as the file route
# (the PGM file filtered into a directory). Exit 77 (skipped) without netpbm.
#   readme_recipe_check.sh README.md path/to/vemdo-batch
set -euo pipefail
readme=$(realpath "$1")
program=$(realpath "$2")
for tool in pgmnoise pnmtopng pngtopnm ppmtopgm; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: netpbm's $tool is missing (Debian: apt-get install netpbm)"
    exit 77
  fi
done
# The first fenced block after the recipe's marker, its lines as they are.
recipe=$(awk '/<!-- recipe: netpbm pipe/ { found = 1; next }
              found && /^```/ { if (inside) exit; inside = 1; next }
              inside { print }' "$readme")
if [ -z "$recipe" ]; then
  echo "no netpbm recipe found in $readme" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/out"
ln -s "$program" "$scratch/bin/vemdo-batch"
cd "$scratch"
# A noisy photo, 300 x 200, in colour as a photo is.
pgmnoise 300 200 | pnmtopng > photo.png
PATH="$scratch/bin:$PATH" bash -euo pipefail -c "$recipe"
# The file route: the same picture as a PGM file, filtered into out/.
pngtopnm photo.png | ppmtopgm > photo.pgm
"$program" -t out photo.pgm
pngtopnm result.png > piped.pgm
if ! cmp -s piped.pgm out/photo.pgm; then
  echo "the recipe's result differs from the file route's" >&2
  exit 1
fi
echo "the README's recipe gives the file route's pixels"
