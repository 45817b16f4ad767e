#!/usr/bin/env bash
# Measures what vemdo-batch --sync costs: PICTURES pictures (default 2,000),
# paired in one run through bench/interleave.py (every way once a round, in a
# new order each round, the file system flushed before each), on the file
# system of SCRATCH (default: a directory under /var/tmp, on a real disk):
#   batch        vemdo-batch, one job a processor
#   batch_sync   the same with --sync
#   plain        bench/plain_loop, no flush
#   plain_fsync  bench/plain_loop --fsync: an fsync for each file and its directory
#   group_syncfs, group_fdatasync
#                bench/plain_loop --group=...: the two ways of flushing a group
# Prints each way's median, the medians of each round's ratios, and checks
# the goals: --sync at most 1.6 times the unsynced run, and at most a third
# of the fsync loop. Exits 1 when a goal is missed.
#   bench/sync.sh [BUILD]          # BUILD: the bench preset's (build-bench)
#   ROUNDS=9 PICTURES=500 bench/sync.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
pictures=${PICTURES:-2000}
rounds=${ROUNDS:-7}
python=/usr/bin/python3
for program in "$build/vemdo-batch" "$build/bench/plain_loop"; do
  [ -x "$program" ] || { echo "bench/sync.sh: $program missing: cmake --build --preset bench" >&2; exit 2; }
done
scratch=$(mktemp -d "${SCRATCH:-/var/tmp}/vemdo-sync-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/in" "$scratch/batch" "$scratch/batch_sync" "$scratch/plain" \
  "$scratch/plain_fsync" "$scratch/group_syncfs" "$scratch/group_fdatasync"
"$python" - "$scratch/in" "$pictures" <<'PY'
import os, random, sys
directory, count = sys.argv[1], int(sys.argv[2])
generator = random.Random(1)
for k in range(count):
    with open(os.path.join(directory, f"p{k:05}.256"), "wb") as f:
        f.write(generator.randbytes(65536))
PY
batch=$build/vemdo-batch
plain=$build/bench/plain_loop
ways=(
  "batch=$batch -q -t batch in/*.256"
  "batch_sync=$batch --sync -q -t batch_sync in/*.256"
  "plain=$plain plain in/*.256"
  "plain_fsync=$plain --fsync plain_fsync in/*.256"
  "group_syncfs=$plain --group=syncfs group_syncfs in/*.256"
  "group_fdatasync=$plain --group=fdatasync group_fdatasync in/*.256"
)
"$python" "$root/bench/interleave.py" "$scratch/times.json" "$scratch" "$rounds" 1 1 "${ways[@]}"
diff -r -q "$scratch/batch" "$scratch/batch_sync" >/dev/null ||
  { echo "bench/sync.sh: --sync's results differ from the unsynced run's" >&2; exit 1; }
"$python" - "$scratch/times.json" "$pictures" "$(findmnt -n -o FSTYPE -T "$scratch" || true)" <<'PY'
import json, statistics, sys
times, pictures, fstype = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
rounds = len(times["batch"])
print(f"{pictures} pictures of 64 KiB, {rounds} rounds, on {fstype or 'an unknown file system'}")
for way, values in times.items():
    print(f"  {way:16} median {statistics.median(values) / 1e6:7.3f} s")
def ratio(a, b):
    return statistics.median(x / y for x, y in zip(times[a], times[b]))
against_plain = ratio("batch_sync", "batch")
against_fsync = ratio("batch_sync", "plain_fsync")
print(f"  --sync / unsynced run:         {against_plain:.2f} (goal: at most 1.6)")
print(f"  --sync / fsync loop:           {against_fsync:.2f} (goal: at most 0.33)")
print(f"  fsync loop / plain loop:       {ratio('plain_fsync', 'plain'):.2f}")
print(f"  group syncfs / plain loop:     {ratio('group_syncfs', 'plain'):.2f}")
print(f"  group fdatasync / plain loop:  {ratio('group_fdatasync', 'plain'):.2f}")
sys.exit(0 if against_plain <= 1.6 and against_fsync <= 1 / 3 else 1)
PY
