#!/bin/sh
# Runs examples/filter_many.sh on a few pictures and checks each result
# against a single run of vemdo on that picture; then checks that failures
# are named and make it exit non-zero, and that no scratch folder is left.
#   tests/filter_many_check.sh VEMDO
set -eu
vemdo=$1
# Each single run below starts in a scratch folder, where a relative path would not lead.
case $vemdo in /*) ;; */*) vemdo=$(cd "$(dirname "$vemdo")" && pwd)/$(basename "$vemdo") ;; esac
here=$(cd "$(dirname "$0")" && pwd)
recipe=$here/../examples/filter_many.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir "$TMPDIR" "$work/in"

cp "$here/../examples/vemdo-noise.256" "$work/in/example.256"
for n in 1 2 3 4 5; do
  head -c 65536 /dev/urandom >"$work/in/random-$n.256"
done
head -c 1000 /dev/urandom >"$work/in/short.256"
head -c 70000 /dev/urandom >"$work/in/long name.256"
echo "not a picture" >"$work/in/notes.txt"

VEMDO=$vemdo sh "$recipe" "$work/in" "$work/out"
for picture in "$work/in"/*.256; do
  name=$(basename "$picture")
  mkdir "$work/single"
  cp "$picture" "$work/single/vemdo-noise.256"
  (cd "$work/single" && "$vemdo")
  cmp "$work/single/result_vemdo.256" "$work/out/$name"
  rm -rf "$work/single"
done
[ "$(ls "$work/out" | wc -l)" -eq 8 ] || { echo "expected 8 results" >&2; exit 1; }

# A program that always fails: every picture is named, the exit is non-zero.
if VEMDO=false sh "$recipe" "$work/in" "$work/failed" 2>"$work/errors"; then
  echo "filter_many.sh succeeded although every picture failed" >&2
  exit 1
fi
[ "$(grep -c ': failed$' "$work/errors")" -eq 8 ] || { cat "$work/errors" >&2; exit 1; }

[ -z "$(ls "$TMPDIR")" ] || { echo "scratch folders left behind:" >&2; ls "$TMPDIR" >&2; exit 1; }
echo "filter_many.sh: 8 pictures, each as a single run makes it"
