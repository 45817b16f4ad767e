#!/usr/bin/env bash
# Fails when median_filter, vemdo's for raw pictures or the any-size one on the
# widest path this processor runs, is not at least RATIO (default 20) times as
# fast as the per-pixel reference in the same run: a lost vectorization, from a
# build type, a flag or a compiler upgrade, shows here. A ratio of two timings taken
# together, so a slow or busy machine does not trip it.
#   bench/guard.sh            # builds the bench preset, checks a ratio of 20
#   bench/guard.sh 50 build-x # another ratio, a build directory of your own
set -euo pipefail
min_ratio=${1:-20}
build=${2:-}
# A build directory given is one from where this was started, not from the root.
if [ -n "$build" ]; then
  build=$(cd "$build" && pwd)
fi
cd "$(dirname "$0")/.."
if [ -z "$build" ]; then
  cmake --workflow --preset bench >/dev/null
  build=build-bench
fi

# The noise picture: no ties to shorten anything. The context, with the path
# the any-size filter took, comes on standard error.
context=$(mktemp)
trap 'rm -f "$context"' EXIT
csv=$("$build/bench/median_bench" --benchmark_filter='^(median_filter|any_size|reference)_bench/1$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv \
  2>"$context")
median() { printf '%s\n' "$csv" | awk -F, -v name="\"$1_bench/1_median\"" '$1 == name { print $3 }'; }
reference=$(median reference)
path=$(awk '$1 == "filter_path:" { print $2 }' "$context")
status=0
for name in median_filter any_size; do
  ours=$(median "$name")
  if [ -z "$ours" ] || [ -z "$reference" ]; then
    echo "bench/guard.sh: no timings from $build/bench/median_bench" >&2
    exit 1
  fi
  shown=$name
  [ "$name" = any_size ] && shown="any-size median_filter (${path:-?})"
  awk -v name="$shown" -v ours="$ours" -v reference="$reference" -v min="$min_ratio" 'BEGIN {
    ratio = reference / ours
    printf "%s %.1f us, per-pixel reference %.1f us: %.0f times as fast (at least %d wanted)\n",
           name, ours, reference, ratio, min
    exit ratio >= min ? 0 : 1
  }' || status=1
done
exit "$status"
