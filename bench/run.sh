#!/usr/bin/env bash
# Measures vemdo and vemdo-batch against their peers and floors, and writes
# docs/performance.md: every figure there comes from one run of this script,
# with its date and machine.
#  - the filter alone against cv::medianBlur and the per-pixel reference, and
#    built without hardening, with clang and for x86-64-v3 (Google Benchmark,
#    interleaved repetitions, medians);
#  - whole runs as processes, in turn and in a new order each round: the
#    program against itself writing in place, a copy-only program built the
#    same way, cp, and the program built dynamically and without hardening
#    (medians, and medians of each round's ratios; peak memory); ImageMagick
#    (hyperfine);
#  - PICTURES pictures (default 2,000) through vemdo-batch with one job and
#    with one per processor, a copy-only loop built the same way, one vemdo
#    process per picture, and ImageMagick's mogrify; every result compared.
# Needs cmake, a C++ compiler, libbenchmark-dev, hyperfine and python3. Uses
# libopencv-dev, imagemagick (/usr/bin/convert, /usr/bin/mogrify), time,
# strace and clang++-14 when present. Takes some minutes, most of them
# mogrify's. Fails if a peer's interior differs from ours, or a batch result
# from a single run's: a peer is timed only for computing the same thing.
#   bench/run.sh                 # measure, write docs/performance.md, print it
#   PICTURES=500 bench/run.sh    # a smaller batch
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
repetitions=${REPETITIONS:-20}
pictures=${PICTURES:-2000}
# Rounds of the other builds' filter, rounds of whole runs, ImageMagick's runs
# and the batch ways' runs; report.py says each in its prose.
variant_rounds=5
rounds=600
magick_runs=20
batch_runs=5
python=/usr/bin/python3
[ -x "$python" ] || python=python3

missing=()
for tool in cmake hyperfine "$python"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench/run.sh: missing: ${missing[*]} (Debian: apt-get install cmake hyperfine python3)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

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

# The filter alone.
"$build/bench/median_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/kernel.json" --benchmark_out_format=json >/dev/null 2>"$scratch/kernel.log"
# The same filter built otherwise, some rounds of each in turn, on the noise picture.
for ((round = 0; round < variant_rounds; ++round)); do
  for name in "${variants[@]}"; do
    "${bench_of[$name]}" --benchmark_filter='^median_filter_bench/1$' --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
      awk -F, -v name="$name" '$1 == "\"median_filter_bench/1_median\"" { print name, $3 }' \
        >>"$scratch/variants.txt"
  done
done

# Whole runs as processes, in one folder holding the input: every way in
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
for name in vemdo in_place copy_only cp dynamic plain; do
  paired+=("$name=${command_line[$name]}")
done
mkdir "$scratch/run"
cp examples/vemdo-noise.256 "$scratch/run/"
"$python" - "$scratch/paired.json" "$scratch/run" "$rounds" "${paired[@]}" <<'PY'
import json, os, random, sys, time
out, folder, rounds, *programs = sys.argv[1:]
programs = dict(p.split("=", 1) for p in programs)
os.chdir(folder)
times = {name: [] for name in programs}
order = list(programs)
for _ in range(int(rounds)):
    random.shuffle(order)
    for name in order:
        argv = programs[name].split(" ")
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, {})
        _, status = os.waitpid(pid, 0)
        times[name].append((time.perf_counter_ns() - start) / 1000)
        assert status == 0, name
json.dump(times, open(out, "w"))
PY
commands=(vemdo in_place copy_only cp)
if [ -x /usr/bin/convert ]; then
  commands+=(imagemagick)
  command_line[imagemagick]="/usr/bin/convert -size 256x256 -depth 8 gray:vemdo-noise.256 -statistic median 3x3 gray:result_vemdo.256"
  (cd "$scratch/run" && hyperfine -N --warmup 3 --runs "$magick_runs" --export-json "$scratch/imagemagick.json" \
    "${command_line[imagemagick]}" >/dev/null 2>&1)
fi
# One more run of each in a folder of its own, for its output and peak memory.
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
# folder of its own, as a script around vemdo must do it: its results are the
# single runs that every other way is compared with.
many=$scratch/many
mkdir -p "$many/in" "$many/single" "$many/one" "$many/all" "$many/copy" "$many/tmp"
"$python" - "$many/in" "$pictures" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
generator = random.Random(1)
for k in range(count):
    with open(os.path.join(folder, f"p{k:05}.256"), "wb") as f:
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

batch=$build/vemdo-batch
(cd "$many" && hyperfine --warmup 1 --runs "$batch_runs" \
  --command-name one_job "$batch -q -j 1 --files0-from=list -t one" \
  --command-name all_jobs "$batch -q --files0-from=list -t all" \
  --command-name copy "$build/bench/copy_batch copy in/*.256" \
  --export-json "$scratch/batch.json" >/dev/null 2>&1)
for folder in one all; do
  diff -r -q "$many/single" "$many/$folder" >/dev/null ||
    { echo "bench/run.sh: vemdo-batch's results in $folder differ from single runs" >&2; exit 1; }
done
if [ -x /usr/bin/time ]; then
  (cd "$many" && /usr/bin/time -f %M -o "$scratch/batch.rss" "$batch" -q --files0-from=list -t all)
fi
if command -v strace >/dev/null; then
  (cd "$many" && strace -f -c -o "$scratch/batch.strace" "$batch" -q -j 1 --files0-from=list -t one)
fi
if [ -x /usr/bin/mogrify ]; then
  mkdir "$many/mogrify"
  cp "$many/in"/*.256 "$many/mogrify/"
  mogrify_start=$(date +%s%N)
  (cd "$many/mogrify" && /usr/bin/mogrify -size 256x256 -depth 8 -statistic median 3x3 'gray:*.256')
  mogrify_end=$(date +%s%N)
  echo $(((mogrify_end - mogrify_start) / 1000)) >"$scratch/mogrify.us"
fi

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
compiler=$(grep -m1 CMAKE_CXX_COMPILER: "$build/CMakeCache.txt" | cut -d= -f2)
compiler_version=$("$compiler" --version | head -n1)
clang_version=$(clang++-14 --version 2>/dev/null | head -n1 || true)

# Through a file of its own: a run whose peers differ leaves the document as it was.
"$python" "$root/bench/report.py" "$scratch" "$repetitions" "$pictures" "$(nproc)" "$cpu" \
  "$compiler_version" "$clang_version" "$(date -u +%Y-%m-%d)" "$(uname -sr)" \
  "$(findmnt -n -o FSTYPE -T "$scratch" 2>/dev/null || stat -f -c %T "$scratch")" \
  "$variant_rounds" "$rounds" "$magick_runs" "$batch_runs" "${commands[@]}" >"$scratch/performance.md"
mv "$scratch/performance.md" "$root/docs/performance.md"
cat "$root/docs/performance.md"
