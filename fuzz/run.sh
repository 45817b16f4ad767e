#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for
# the given number of seconds (default 30), starting from the seed corpus in
# fuzz/corpus/. New inputs go to a scratch directory; a failing input is saved
# as crash-* in the current directory and the script exits non-zero.
#   fuzz/run.sh          # 30 s a target
#   fuzz/run.sh 3600     # an hour a target
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)

# The presets are found from the sources' root; the crash files still go to
# the directory this was started in.
(cd "$root" && cmake --workflow --preset fuzz >/dev/null)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The targets run at the same time, each on a processor of its own where
# there are two.
targets=(names pgm)
pids=()
for target in "${targets[@]}"; do
  mkdir "$scratch/$target"
  "$root/build-fuzz/fuzz/${target}_fuzz" "$scratch/$target" "$root/fuzz/corpus/$target" \
    -max_len=512 -max_total_time="$seconds" -print_final_stats=1 \
    2>"$scratch/$target.log" &
  pids+=($!)
done
status=0
for k in "${!targets[@]}"; do
  target=${targets[$k]}
  if wait "${pids[$k]}"; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$scratch/$target.log" | awk '{print $2}') runs in ${seconds} s, no failure"
  else
    cat "$scratch/$target.log"
    status=1
  fi
done
exit "$status"
