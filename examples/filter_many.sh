#!/bin/sh
# Filters every *.256 picture of a folder with vemdo, in parallel, and puts
# the results under the same names in another folder.
#   examples/filter_many.sh IN OUT
# vemdo reads and writes fixed names, so each picture gets a scratch folder of
# its own. Every picture that fails is named on standard error, and the script
# then exits non-zero. VEMDO names the program (default: vemdo on PATH).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 IN OUT" >&2; exit 2; }
in=$1
out=$2
VEMDO=${VEMDO:-vemdo}
# Each picture runs in its own folder, so a relative path would not lead there.
case $VEMDO in /*) ;; */*) VEMDO=$(cd "$(dirname "$VEMDO")" && pwd)/$(basename "$VEMDO") ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
export VEMDO out scratch

find "$in" -maxdepth 1 -type f -name '*.256' -print0 |
  xargs -0 -r -n 1 -P "$(nproc)" sh -c '
    dir=$(mktemp -d "$scratch/picture.XXXXXX")
    if cp "$1" "$dir/vemdo-noise.256" && (cd "$dir" && "$VEMDO") &&
       mv "$dir/result_vemdo.256" "$out/$(basename "$1")"; then
      rm -rf "$dir"
    else
      rm -rf "$dir"
      echo "filter_many: $1: failed" >&2
      exit 1
    fi' sh
