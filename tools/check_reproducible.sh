#!/usr/bin/env bash
# Builds the packages of the current commit twice, each time from a fresh clone
# in a directory of its own, the second a little later and under another umask,
# and fails unless each package is the same bytes both times. Uncommitted
# changes are not in the clones: this checks the commit. The presets are named
# on the command line (each packs into build-PRESET/), the .deb's by default.
# With --reuse, the packages already in this checkout's build-PRESET/ are the
# first build, so only one clone is built; that needs a checkout with no
# change to its tracked files, as CI's is.
#   tools/check_reproducible.sh [PRESET]...    # e.g. package package-rpm
#   tools/check_reproducible.sh --reuse package package-rpm
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
reuse=false
if [ "${1:-}" = --reuse ]; then
  reuse=true
  shift
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "tools/check_reproducible.sh: --reuse needs a checkout without changes" >&2
    exit 2
  fi
fi
presets=("${@:-package}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Clones the commit into $scratch/$1 and packages it with each preset under
# umask $2.
package() {
  local dir=$scratch/$1 preset
  git clone --quiet --no-checkout "$root" "$dir"
  git -C "$dir" checkout --quiet --detach "$commit"
  for preset in "${presets[@]}"; do
    if ! (umask "$2" && cd "$dir" && cmake --workflow --preset "$preset") >"$scratch/$1.log" 2>&1; then
      cat "$scratch/$1.log" >&2
      echo "tools/check_reproducible.sh: packaging $preset in $dir failed" >&2
      exit 1
    fi
    (cd "$dir" && sha256sum "build-$preset"/vemdo[-_]*.{deb,rpm,zip} 2>/dev/null) || true
  done
}

if "$reuse"; then
  for preset in "${presets[@]}"; do
    (cd "$root" && sha256sum "build-$preset"/vemdo[-_]*.{deb,rpm,zip} 2>/dev/null) || true
  done | tee "$scratch/first.sum"
else
  package first 022 | tee "$scratch/first.sum"
fi
[ -s "$scratch/first.sum" ] || { echo "tools/check_reproducible.sh: no package made" >&2; exit 1; }
# Another second on the clock, for anything that would stamp the time.
sleep 2
package second/deeper 002 | tee "$scratch/second.sum"
if ! cmp -s "$scratch/first.sum" "$scratch/second.sum"; then
  echo "tools/check_reproducible.sh: the packages of $commit differ between the two builds" >&2
  exit 1
fi
echo "the same packages from two builds in two directories, at two times: $(awk '{ print $2 }' "$scratch/first.sum" | paste -sd' ')"
