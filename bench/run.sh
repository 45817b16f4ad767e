#!/usr/bin/env bash
# Measures vemdo and vemdo-batch against their peers and floors, and writes
# docs/performance.md: every figure there comes from one run of this script,
# with its date and machine.
#  - the filter alone against cv::medianBlur and the per-pixel reference, and
#    built without hardening, with clang and for x86-64-v3 (Google Benchmark,
#    interleaved repetitions, medians); the any-size filter on every
#    instruction set the processor runs against cv::medianBlur and a copy of
#    the picture, 8 and 16 bits, 256 x 256 and 4096 x 4096, one thread, and one
#    large picture split between two threads (any_size_bench);
#  - whole runs as processes, in turn and in a new order each round: the
#    program against itself writing in place, a copy-only program built the
#    same way, cp, and the program built dynamically and without hardening
#    (medians, and medians of each round's ratios; peak memory); ImageMagick
#    (hyperfine);
#  - PICTURES pictures (default 2,000) through vemdo-batch with one job and
#    with two and with one per processor, a copy-only loop and a plain loop of
#    POSIX calls built the same way, and two plain loops on halves of the list
#    at the same time, in turn and in a new order each round; one vemdo
#    process per picture, and ImageMagick's mogrify; every result compared;
#    the system calls a picture of vemdo-batch and of the plain loop (strace);
#  - the same pictures through vemdo-batch --sync, unsynced, and a loop that
#    fsyncs each result and its directory, in turn (SYNC_ROUNDS rounds);
#  - the pictures as one stream of raw frames through a pipe into vemdo-batch
#    with one job a processor, against cat, in turn (STREAM_ROUNDS rounds);
#    the stream's output checked against the single runs' results;
#  - vemdo-batch's peak memory for lists of missing files, short and long, and
#    for many jobs and one picture;
#  - with BASELINE=<git revision>, that revision built the same way in a
#    scratch worktree, and its vemdo, vemdo-batch and memory measured in the
#    same rounds as the current build's.
# Needs cmake, git, a C++ compiler, libbenchmark-dev, hyperfine and python3.
# Uses libopencv-dev, imagemagick (/usr/bin/convert, /usr/bin/mogrify), time,
# strace and clang++-14 when present. Takes some minutes, most of them
# mogrify's. Fails if a peer's interior differs from ours, or a batch result
# from a single run's: a peer is timed only for computing the same thing.
#   bench/run.sh                   # measure, write docs/performance.md, print it
#   PICTURES=500 bench/run.sh      # a smaller batch
#   BASELINE=17458e8 bench/run.sh  # and against the build of that revision
# Knobs for a quicker, rougher run (the defaults are the document's):
# REPETITIONS (20), VARIANT_ROUNDS (5), ROUNDS (600), MAGICK_RUNS (20),
# BATCH_ROUNDS (15), SYNC_ROUNDS (7), STREAM_ROUNDS (15), MOGRIFY (1; 0 skips
# mogrify's one run, most of the script's time, which no goal needs).
#   PICTURES=200 REPETITIONS=3 ROUNDS=50 BATCH_ROUNDS=3 SYNC_ROUNDS=3 \
#     STREAM_ROUNDS=3 MOGRIFY=0 bench/run.sh   # a try in a few minutes
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
repetitions=${REPETITIONS:-20}
pictures=${PICTURES:-2000}
baseline=${BASELINE:-}
# Rounds of the other builds' filter, rounds of whole runs, ImageMagick's runs,
# the batch ways', --sync's and the stream's rounds; report.py says each in
# its prose.
variant_rounds=${VARIANT_ROUNDS:-5}
rounds=${ROUNDS:-600}
magick_runs=${MAGICK_RUNS:-20}
batch_rounds=${BATCH_ROUNDS:-15}
sync_rounds=${SYNC_ROUNDS:-7}
stream_rounds=${STREAM_ROUNDS:-15}
mogrify=${MOGRIFY:-1}
# The lists of missing files whose memory is measured, the longer list whose
# every message is checked, and the jobs for one picture.
missing_counts=(10 20000 2000000)
long_list=4000000
many_jobs=1024
python=/usr/bin/python3
[ -x "$python" ] || python=python3

missing=()
for tool in cmake git hyperfine "$python"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench/run.sh: missing: ${missing[*]} (Debian: apt-get install cmake git hyperfine python3)" >&2
  exit 1
fi
scratch=$(mktemp -d)
baseline_source=$scratch/baseline-source
clean_up() {
  if [ -d "$baseline_source" ]; then
    git -C "$root" worktree remove --force "$baseline_source" || true
  fi
  rm -rf "$scratch"
}
trap clean_up EXIT
# As many compilers at a time as there are processors, unless said otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The commit measured, marked "changed" when the tree differs from it (but for
# the document this run rewrites): the document names what it measured.
{
  git log -1 --format='%h %cs' HEAD | tr -d '\n'
  [ -z "$(git status --porcelain --untracked-files=no -- . ':(exclude)docs/performance.md')" ] ||
    printf ' changed'
  echo
} >"$scratch/measured.txt"

# The builds: the benchmark preset's, and variants of it that differ in one setting each.
build_variant() {
  local name=$1
  shift
  if ! { cmake --preset bench -B "$root/build-bench-$name" "$@" &&
    cmake --build "$root/build-bench-$name" --target vemdo median_bench; } >"$scratch/build-$name.log" 2>&1; then
    cat "$scratch/build-$name.log" >&2
    echo "bench/run.sh: the $name build failed" >&2
    exit 1
  fi
}
if ! cmake --workflow --preset bench >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log" >&2
  echo "bench/run.sh: the benchmark build failed (it needs a C++ compiler and libbenchmark-dev)" >&2
  exit 1
fi
build=$root/build-bench
build_variant dynamic -DVEMDO_STATIC=OFF
build_variant plain -DVEMDO_HARDENING=OFF
variants=(main plain)
declare -A bench_of=([main]="$build/bench/median_bench" [plain]="$root/build-bench-plain/bench/median_bench")
if command -v clang++-14 >/dev/null; then
  build_variant clang -DCMAKE_CXX_COMPILER=clang++-14
  variants+=(clang)
  bench_of[clang]=$root/build-bench-clang/bench/median_bench
fi
if grep -q -w avx2 /proc/cpuinfo; then
  build_variant avx2 -DCMAKE_CXX_FLAGS=-march=x86-64-v3
  variants+=(avx2)
  bench_of[avx2]=$root/build-bench-avx2/bench/median_bench
fi

# The build before, from its own sources in a worktree outside this one, with
# the bench preset's settings as cache variables: an older revision may lack
# the presets, or have other files, so only its two programs are built.
if [ -n "$baseline" ]; then
  baseline_revision=$(git -C "$root" rev-parse --verify --short "$baseline^{commit}")
  baseline_build=$scratch/baseline-build
  mapfile -t preset_settings < <("$python" - "$root/CMakePresets.json" <<'PY'
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}
def settings(name):
    preset = presets[name]
    inherits = preset.get("inherits", [])
    found = {}
    # The first preset inherited wins over the later ones, the preset itself over all.
    for parent in reversed([inherits] if isinstance(inherits, str) else inherits):
        found.update(settings(parent))
    found.update(preset.get("cacheVariables", {}))
    return found
for name, value in settings("bench").items():
    if isinstance(value, dict):
        value = value["value"]
    print(f"-D{name}={'ON' if value is True else 'OFF' if value is False else value}")
PY
  )
  [ ${#preset_settings[@]} -gt 0 ] || { echo "bench/run.sh: no settings in the bench preset" >&2; exit 1; }
  if ! { git -C "$root" worktree add --detach "$baseline_source" "$baseline_revision" &&
    cmake -S "$baseline_source" -B "$baseline_build" "${preset_settings[@]}" &&
    cmake --build "$baseline_build" --target vemdo vemdo-batch; } >"$scratch/build-baseline.log" 2>&1; then
    cat "$scratch/build-baseline.log" >&2
    echo "bench/run.sh: the build of $baseline failed" >&2
    exit 1
  fi
  git -C "$root" log -1 --format='%h %cs' "$baseline_revision" >"$scratch/baseline.txt"
  # Its filter too, in the rounds of the other builds', where it has the benchmark.
  if cmake --build "$baseline_build" --target median_bench >>"$scratch/build-baseline.log" 2>&1; then
    variants+=(baseline)
    bench_of[baseline]=$baseline_build/bench/median_bench
  fi
fi

# The filter alone.
"$build/bench/median_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/kernel.json" --benchmark_out_format=json >/dev/null 2>"$scratch/kernel.log"
# The any-size filter on every path, OpenCV and the copy floor, one thread,
# interleaved repetitions; a tenth of a second each, as there are many.
"$build/bench/any_size_bench" --benchmark_repetitions="$repetitions" --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/any_size.json" --benchmark_out_format=json >/dev/null 2>"$scratch/any_size.log"
# The same filter built otherwise, some rounds of each in turn, on the noise picture.
for ((round = 0; round < variant_rounds; ++round)); do
  for name in "${variants[@]}"; do
    "${bench_of[$name]}" --benchmark_filter='^median_filter_bench/1$' --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
      awk -F, -v name="$name" '$1 == "\"median_filter_bench/1_median\"" { print name, $3 }' \
        >>"$scratch/variants.txt"
  done
done

# Whole runs as processes, in one directory holding the input: every way in
# turn, in a new order each round, so that the machine's drift falls on all
# alike. ImageMagick, a quarter of a second a run, has hyperfine to itself.
# Each way's command line, split into words where it is run.
declare -A command_line=(
  [vemdo]="$build/vemdo"
  [in_place]="$build/bench/in_place"
  [copy_only]="$build/bench/copy_only"
  [cp]="$(command -v cp) vemdo-noise.256 result_vemdo.256"
  [dynamic]="$root/build-bench-dynamic/vemdo"
  [plain]="$root/build-bench-plain/vemdo"
)
paired=()
if [ -n "$baseline" ]; then
  command_line[baseline]="$baseline_build/vemdo"
fi
for name in vemdo in_place copy_only cp dynamic plain baseline; do
  if [ -n "${command_line[$name]:-}" ]; then
    paired+=("$name=${command_line[$name]}")
  fi
done
mkdir "$scratch/run"
cp examples/vemdo-noise.256 "$scratch/run/"
"$python" "$root/bench/interleave.py" "$scratch/paired.json" "$scratch/run" "$rounds" 0 0 "${paired[@]}"
commands=(vemdo in_place copy_only cp)
if [ -x /usr/bin/convert ]; then
  commands+=(imagemagick)
  command_line[imagemagick]="/usr/bin/convert -size 256x256 -depth 8 gray:vemdo-noise.256 -statistic median 3x3 gray:result_vemdo.256"
  (cd "$scratch/run" && hyperfine -N --warmup 3 --runs "$magick_runs" --export-json "$scratch/imagemagick.json" \
    "${command_line[imagemagick]}" >/dev/null 2>&1)
fi
# One more run of each in a directory of its own, for its output and peak memory.
for name in "${commands[@]}"; do
  mkdir "$scratch/$name"
  cp examples/vemdo-noise.256 "$scratch/$name/"
  if [ -x /usr/bin/time ]; then
    # shellcheck disable=SC2086 # the command line is meant to split into words
    (cd "$scratch/$name" && /usr/bin/time -f %M -o "$scratch/$name.rss" ${command_line[$name]})
  else
    # shellcheck disable=SC2086
    (cd "$scratch/$name" && ${command_line[$name]})
  fi
done

# Many pictures. The inputs, and one vemdo process per picture in a scratch
# directory of its own, as a script around vemdo must do it: its results are the
# single runs that every other way is compared with.
many=$scratch/many
mkdir -p "$many/in" "$many/single" "$many/one" "$many/all" "$many/copy" "$many/tmp"
"$python" - "$many/in" "$pictures" <<'PY'
import os, random, sys
directory, count = sys.argv[1], int(sys.argv[2])
generator = random.Random(1)
for k in range(count):
    with open(os.path.join(directory, f"p{k:05}.256"), "wb") as f:
        f.write(bytes(generator.getrandbits(8) for _ in range(65536)))
PY
(cd "$many" && find in -name '*.256' -print0 >list)
export VEMDO="$build/vemdo" many
single_start=$(date +%s%N)
find "$many/in" -name '*.256' -print0 | xargs -0 -n 1 -P "$(nproc)" sh -c '
  dir=$(mktemp -d "$many/tmp/picture.XXXXXX")
  cp "$1" "$dir/vemdo-noise.256" && (cd "$dir" && "$VEMDO") &&
    mv "$dir/result_vemdo.256" "$many/single/$(basename "$1")"
  rm -rf "$dir"' sh
single_end=$(date +%s%N)
echo $(((single_end - single_start) / 1000)) >"$scratch/single.us"

# The batch ways, in turn, in a new order each round, each writing into a
# directory of its own; a first round, untimed, makes the results that the timed
# rounds replace.
batch=$build/vemdo-batch
# Two plain loops on halves of the list at the same time: what a second job
# may gain on this file system when nothing but the file system is shared.
(
  cd "$many"
  names=(in/*.256)
  half=$((${#names[@]} / 2))
  # shellcheck disable=SC2016 # $! and $first are the written script's own
  printf '%s\n' '# Two plain loops, each on half of the pictures, at the same time.' \
    "$build/bench/plain_loop halves ${names[*]:0:half} &" 'first=$!' \
    "$build/bench/plain_loop halves ${names[*]:half}" 'wait $first' >halves.sh
)
batch_ways=(
  "one_job=$batch -q -j 1 --files0-from=list -t one"
  "two_jobs=$batch -q -j 2 --files0-from=list -t two"
  "copy=$build/bench/copy_batch copy in/*.256"
  "plain=$build/bench/plain_loop plain in/*.256"
  "halves=/bin/sh -e halves.sh"
)
mkdir "$many/plain" "$many/halves" "$many/two"
# The default jobs, unless they are two.
if [ "$(nproc)" != 2 ]; then
  batch_ways+=("all_jobs=$batch -q --files0-from=list -t all")
fi
if [ -n "$baseline" ]; then
  mkdir "$many/baseline"
  batch_ways+=("baseline_one=$baseline_build/vemdo-batch -q -j 1 --files0-from=list -t baseline")
fi
"$python" "$root/bench/interleave.py" "$scratch/batch.json" "$many" "$batch_rounds" 1 1 "${batch_ways[@]}"
default_jobs_directory=all
[ "$(nproc)" != 2 ] || default_jobs_directory=
for directory in one two $default_jobs_directory ${baseline:+baseline}; do
  diff -r -q "$many/single" "$many/$directory" >/dev/null ||
    { echo "bench/run.sh: vemdo-batch's results in $directory differ from single runs" >&2; exit 1; }
done
for directory in copy plain halves; do
  diff -r -q "$many/in" "$many/$directory" >/dev/null ||
    { echo "bench/run.sh: the results in $directory differ from their inputs" >&2; exit 1; }
done
if [ -x /usr/bin/time ]; then
  (cd "$many" && /usr/bin/time -f %M -o "$scratch/batch.rss" "$batch" -q --files0-from=list -t all)
fi
# The system calls a picture: vemdo-batch with one job against the plain
# loop, and each with no picture, for the calls of its start and end alone.
if command -v strace >/dev/null; then
  (cd "$many" && strace -f -c -o "$scratch/batch.strace" "$batch" -q -j 1 --files0-from=list -t one &&
    strace -f -c -o "$scratch/batch-none.strace" "$batch" -q -j 1 --files0-from=/dev/null -t one &&
    strace -f -c -o "$scratch/plain.strace" "$build/bench/plain_loop" plain in/*.256 &&
    strace -f -c -o "$scratch/plain-none.strace" "$build/bench/plain_loop" plain)
fi

# Durability: vemdo-batch --sync against the same run unsynced and against a
# loop that fsyncs each result and its directory, in rounds of their own, the
# fsync loop being slow; the file system flushed before each run.
mkdir "$many/sync" "$many/unsynced" "$many/fsync"
sync_ways=(
  "unsynced=$batch -q --files0-from=list -t unsynced"
  "synced=$batch --sync -q --files0-from=list -t sync"
  "fsync_loop=$build/bench/plain_loop --fsync fsync in/*.256"
)
"$python" "$root/bench/interleave.py" "$scratch/sync.json" "$many" "$sync_rounds" 1 1 "${sync_ways[@]}"
diff -r -q "$many/single" "$many/sync" >/dev/null ||
  { echo "bench/run.sh: vemdo-batch --sync's results differ from single runs" >&2; exit 1; }

# A stream: the pictures one after another as raw frames through a pipe into
# vemdo-batch with one job a processor, against cat through the same pipe;
# the frames read from the page cache, the results thrown away. Once more
# with the results kept: they must be the single runs', in order.
(cd "$many" && cat in/*.256 >stream.raw)
cat=$(command -v cat)
printf '%s\n' "$cat stream.raw | $batch -q --format=raw -j $(nproc) - >/dev/null" >"$many/stream.sh"
printf '%s\n' "$cat stream.raw | $cat >/dev/null" >"$many/cat.sh"
"$python" "$root/bench/interleave.py" "$scratch/stream.json" "$many" "$stream_rounds" 1 0 \
  "stream=/bin/sh -e stream.sh" "cat=/bin/sh -e cat.sh"
"$batch" -q --format=raw -j "$(nproc)" - <"$many/stream.raw" >"$many/stream-out.raw"
(cd "$many/single" && cat ./*.256) | cmp -s - "$many/stream-out.raw" ||
  { echo "bench/run.sh: the stream's results differ from single runs" >&2; exit 1; }
rm "$many/stream.raw" "$many/stream-out.raw"

# Memory: lists of names of files that do not exist, each reported and none
# read, so that only what the names themselves cost shows; every message is
# counted, and any but "No such file or directory" kept. Then many jobs, one
# picture.
if [ -x /usr/bin/time ]; then
  "$python" - "$many" "$long_list" "${missing_counts[@]}" <<'PY'
import os, sys
directory, *counts = sys.argv[1:]
for count in map(int, counts):
    with open(os.path.join(directory, f"missing-{count}"), "wb") as f:
        f.write(b"".join(b"missing/%08d.256\0" % k for k in range(count)))
PY
  missing_run() { # label program count
    ( (cd "$many" && /usr/bin/time -f %M -o "$scratch/missing-$1-$3.rss" \
      "$2" -q --files0-from="missing-$3" -t all 2>&1 >/dev/null) || true) |
      awk '/: No such file or directory$/ { missing++; next }
           { other++; if (other <= 3) print "other: " $0 }
           END { print NR, missing + 0, other + 0 }' >"$scratch/missing-$1-$3.lines"
  }
  mkdir "$many/jobs"
  for count in "${missing_counts[@]}"; do
    missing_run current "$batch" "$count"
    if [ -n "$baseline" ]; then
      missing_run baseline "$baseline_build/vemdo-batch" "$count"
    fi
  done
  missing_run current "$batch" "$long_list"
  (cd "$many" && /usr/bin/time -f %M -o "$scratch/jobs-current.rss" \
    "$batch" -q -j "$many_jobs" -t jobs in/p00000.256)
  if [ -n "$baseline" ]; then
    (cd "$many" && /usr/bin/time -f %M -o "$scratch/jobs-baseline.rss" \
      "$baseline_build/vemdo-batch" -q -j "$many_jobs" -t jobs in/p00000.256)
  fi
  echo "${missing_counts[*]}" >"$scratch/missing-counts.txt"
  echo "$long_list" >"$scratch/long-list.txt"
  echo "$many_jobs" >"$scratch/many-jobs.txt"
fi
if [ "$mogrify" != 0 ] && [ -x /usr/bin/mogrify ]; then
  mkdir "$many/mogrify"
  cp "$many/in"/*.256 "$many/mogrify/"
  mogrify_start=$(date +%s%N)
  (cd "$many/mogrify" && /usr/bin/mogrify -size 256x256 -depth 8 -statistic median 3x3 'gray:*.256')
  mogrify_end=$(date +%s%N)
  echo $(((mogrify_end - mogrify_start) / 1000)) >"$scratch/mogrify.us"
fi

# What vemdo-batch says of its jobs, for the document to say it the same way.
"$batch" --help >"$scratch/batch-help.txt"
"$batch" -j 0 -t . x 2>"$scratch/batch-jobs.txt" && exit_status=0 || exit_status=$?
[ "$exit_status" = 2 ] || { echo "bench/run.sh: vemdo-batch took -j 0" >&2; exit 1; }

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
compiler=$(grep -m1 CMAKE_CXX_COMPILER: "$build/CMakeCache.txt" | cut -d= -f2)
compiler_version=$("$compiler" --version | head -n1)
clang_version=$(clang++-14 --version 2>/dev/null | head -n1 || true)

# Through a file of its own: a run whose peers differ leaves the document as it was.
"$python" "$root/bench/report.py" "$scratch" "$repetitions" "$pictures" "$(nproc)" "$cpu" \
  "$compiler_version" "$clang_version" "$(date -u +%Y-%m-%d)" "$(uname -sr)" \
  "$(findmnt -n -o FSTYPE -T "$scratch" 2>/dev/null || stat -f -c %T "$scratch")" \
  "$variant_rounds" "$rounds" "$magick_runs" "$batch_rounds" "$sync_rounds" "$stream_rounds" \
  "${commands[@]}" >"$scratch/performance.md"
mv "$scratch/performance.md" "$root/docs/performance.md"
cat "$root/docs/performance.md"
