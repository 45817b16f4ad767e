#!/usr/bin/env bash
# Measures vemdo and prints a table:
#  - the filter alone against cv::medianBlur (Google Benchmark, interleaved
#    repetitions, medians);
#  - whole runs as processes against a copy-only program built the same way,
#    cp and ImageMagick (hyperfine, medians);
#  - peak resident memory (GNU time).
# Needs cmake, g++, libbenchmark-dev and hyperfine; libopencv-dev, imagemagick
# and time are used when present.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-300}
repetitions=${REPETITIONS:-20}

cmake --workflow --preset bench >/dev/null
build=$root/build-bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The filter alone.
"$build/bench/median_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/kernel.json" --benchmark_out_format=json >/dev/null

# Whole runs as processes, all in one folder holding the input; no shell
# between hyperfine and the program.
commands=(vemdo copy_only cp)
declare -A command_line=(
  [vemdo]="$build/vemdo"
  [copy_only]="$build/bench/copy_only"
  [cp]="cp vemdo-noise.256 result_vemdo.256"
)
if [ -x /usr/bin/convert ]; then
  commands+=(imagemagick)
  command_line[imagemagick]="/usr/bin/convert -size 256x256 -depth 8 gray:vemdo-noise.256 -statistic median 3x3 gray:result_vemdo.256"
fi
mkdir "$scratch/run"
cp examples/vemdo-noise.256 "$scratch/run/"
for name in "${commands[@]}"; do
  # ImageMagick takes a quarter of a second a run: fewer runs say enough.
  n=$runs
  [ "$name" = imagemagick ] && n=20
  (cd "$scratch/run" && hyperfine -N --warmup 20 --runs "$n" --command-name "$name" \
    --export-json "$scratch/$name.json" "${command_line[$name]}" >/dev/null 2>&1)
done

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

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
compiler=$(grep -m1 CMAKE_CXX_COMPILER: "$build/CMakeCache.txt" | cut -d= -f2)
compiler_version=$("$compiler" --version | head -n1)
linked=$(grep -q 'VEMDO_STATIC:BOOL=ON' "$build/CMakeCache.txt" && echo static || echo dynamic)

python3 - "$scratch" "$cpu" "$compiler_version" "$linked" "${commands[@]}" <<'PY'
import json, os, sys
scratch, cpu, compiler, linked, *commands = sys.argv[1:]

kernel = {}
for b in json.load(open(f"{scratch}/kernel.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name, picture = b["run_name"].split("/")
        kernel[(name, b.get("label", picture))] = b["real_time"]

def interior(path):
    data = open(path, "rb").read()
    return [data[y * 256 + 1:y * 256 + 255] for y in range(1, 255)]

runs = {name: json.load(open(f"{scratch}/{name}.json"))["results"][0]["median"] * 1e6
        for name in commands}
ours = interior(f"{scratch}/vemdo/result_vemdo.256")

print(f"CPU: {cpu}; compiler: {compiler}; program linked {linked}\n")
print("| filter alone (median) | example | noise |")
print("|---|---|---|")
for name, label in [("median_filter_bench", "median_filter"), ("opencv_bench", "cv::medianBlur"),
                    ("reference_bench", "per-pixel std::nth_element")]:
    cells = []
    for picture in ("example", "noise"):
        t = kernel.get((name, picture))
        if t is None:
            cells.append("n/a")
            continue
        ours_t = kernel[("median_filter_bench", picture)]
        cells.append(f"{t:.1f} µs" + ("" if name == "median_filter_bench" else f" ({t / ours_t:.2f}× ours)"))
    print(f"| {label} | " + " | ".join(cells) + " |")

print("\n| whole run | wall time (median) | vemdo ÷ this | peak RSS | interior as ours |")
print("|---|---|---|---|---|")
for name in commands:
    rss_file = f"{scratch}/{name}.rss"
    rss = open(rss_file).read().split()[-1] + " KiB" if os.path.exists(rss_file) else "n/a"
    same = "yes" if interior(f"{scratch}/{name}/result_vemdo.256") == ours else "no"
    print(f"| {name} | {runs[name]:.0f} µs | {runs['vemdo'] / runs[name]:.2f} | {rss} | {same} |")
PY
