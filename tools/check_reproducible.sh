#!/usr/bin/env bash
# Builds the .deb of the current commit twice, each time from a fresh clone in
# a directory of its own, the second a little later and under another umask, and
# fails unless both packages are the same bytes. Uncommitted changes are not
# in the clones: this checks the commit.
#   tools/check_reproducible.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Clones the commit into $scratch/$1 and packages it under umask $2.
package() {
  local dir=$scratch/$1
  git clone --quiet --no-checkout "$root" "$dir"
  git -C "$dir" checkout --quiet --detach "$commit"
  if ! (umask "$2" && cd "$dir" && cmake --workflow --preset package) >"$scratch/$1.log" 2>&1; then
    cat "$scratch/$1.log" >&2
    echo "tools/check_reproducible.sh: packaging in $dir failed" >&2
    exit 1
  fi
  sha256sum "$dir"/build-package/vemdo_*.deb | sed "s|$scratch/||"
}

package first 022 | tee "$scratch/first.sum"
# Another second on the clock, for anything that would stamp the time.
sleep 2
package second/deeper 002 | tee "$scratch/second.sum"
if [ "$(cut -d' ' -f1 "$scratch/first.sum")" != "$(cut -d' ' -f1 "$scratch/second.sum")" ]; then
  echo "tools/check_reproducible.sh: the two packages of $commit differ" >&2
  exit 1
fi
echo "the same .deb from two clones, built at two times: $(cut -d' ' -f1 "$scratch/first.sum")"
