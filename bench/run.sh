#!/usr/bin/env bash
# Measures vemdo and prints the README's two performance tables:
#  - the filter alone against cv::medianBlur and the per-pixel reference
#    (Google Benchmark, interleaved repetitions, medians);
#  - whole runs as processes against the program writing in place, a
#    copy-only program built the same way, cp and ImageMagick (hyperfine,
#    medians), with peak resident memory (GNU time).
# Needs cmake, a C++ compiler, libbenchmark-dev, hyperfine and python3. Uses
# libopencv-dev, imagemagick (/usr/bin/convert) and time when present.
# Fails if a peer's interior differs from ours: a peer is timed only for
# computing the same thing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-300}
repetitions=${REPETITIONS:-20}

missing=()
for tool in cmake hyperfine python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench/run.sh: missing: ${missing[*]} (Debian: apt-get install cmake hyperfine python3)" >&2
  exit 1
fi
if ! cmake --workflow --preset bench >"${TMPDIR:-/tmp}/vemdo-bench-build.log" 2>&1; then
  cat "${TMPDIR:-/tmp}/vemdo-bench-build.log" >&2
  echo "bench/run.sh: the benchmark build failed (it needs a C++ compiler and libbenchmark-dev)" >&2
  exit 1
fi
build=$root/build-bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The filter alone.
"$build/bench/median_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/kernel.json" --benchmark_out_format=json >/dev/null 2>"$scratch/kernel.log"

# Whole runs as processes, all in one folder holding the input; no shell
# between hyperfine and the program.
commands=(vemdo in_place copy_only cp)
declare -A command_line=(
  [vemdo]="$build/vemdo"
  [in_place]="$build/bench/in_place"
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

python3 - "$scratch" "$repetitions" "$cpu" "$compiler_version" "$linked" "${commands[@]}" <<'PY'
import json, os, sys
scratch, repetitions, cpu, compiler, linked, *commands = sys.argv[1:]
failures = []

report = json.load(open(f"{scratch}/kernel.json"))
kernel = {}
for b in report["benchmarks"]:
    name, picture = b["run_name"].split("/")
    label = b.get("label") or ("example" if picture == "0" else "noise")
    if b.get("error_occurred"):
        failures.append(f"{name} on {label}: {b.get('error_message')}")
    elif b.get("aggregate_name") == "median":
        kernel[(name, label)] = b["real_time"]
opencv = report["context"].get("opencv_version")

def interior(path):
    data = open(path, "rb").read()
    return [data[y * 256 + 1:y * 256 + 255] for y in range(1, 255)]

ours = interior(f"{scratch}/vemdo/result_vemdo.256")
# The filters among the whole runs; cp and copy_only only copy.
for name in ("in_place", "imagemagick"):
    if name in commands and interior(f"{scratch}/{name}/result_vemdo.256") != ours:
        failures.append(f"{name}: its interior differs from vemdo's")

print(f"CPU: {cpu}; compiler: {compiler}; program linked {linked}\n")
print(f"| filter alone, median of {repetitions} interleaved repetitions | example | noise |")
print("|---|---|---|")
rows = [("median_filter_bench", "`median_filter`"),
        ("opencv_bench", f"OpenCV {opencv} `cv::medianBlur(src, dst, 3)`" if opencv
         else "OpenCV `cv::medianBlur` (not built: libopencv-dev missing)"),
        ("reference_bench", "per-pixel `std::nth_element` (the tests' oracle)")]
for name, label in rows:
    cells = []
    for picture in ("example", "noise"):
        t = kernel.get((name, picture))
        if t is None:
            cells.append("n/a")
            continue
        ours_t = kernel[("median_filter_bench", picture)]
        cells.append(f"{t:.1f} µs" + ("" if name == "median_filter_bench" else f" ({t / ours_t:.1f}× ours)"))
    print(f"| {label} | " + " | ".join(cells) + " |")

labels = {
    "vemdo": "`vemdo`",
    "in_place": "`vemdo` writing in place, as before the output was replaced whole",
    "copy_only": "`copy_only` (reads the picture, writes it back)",
    "cp": "`cp vemdo-noise.256 result_vemdo.256`",
    "imagemagick": "ImageMagick `convert ... -statistic median 3x3`",
}
runs = {name: json.load(open(f"{scratch}/{name}.json"))["results"][0]["median"] * 1e6
        for name in commands}
print("\n| whole run as a process (hyperfine, median) | wall time | vemdo ÷ this | peak RSS |")
print("|---|---|---|---|")
for name in commands:
    rss_file = f"{scratch}/{name}.rss"
    rss = open(rss_file).read().split()[-1] + " KiB" if os.path.exists(rss_file) else "n/a"
    print(f"| {labels[name]} | {runs[name]:.0f} µs | {runs['vemdo'] / runs[name]:.2f} | {rss} |")

if failures:
    print("\nbench/run.sh: a peer does not compute what median_filter computes:", file=sys.stderr)
    for failure in failures:
        print(f"  {failure}", file=sys.stderr)
    sys.exit(1)
PY
