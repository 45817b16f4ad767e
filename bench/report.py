"""Writes docs/performance.md from what bench/run.sh measured in its scratch
folder, to standard output. Every figure in the document comes from that one
run; the prose around them is computed from them too. Exits non-zero if a
peer's interior differs from ours: a peer is timed only for computing the
same thing."""
import json
import os
import statistics
import sys

(scratch, repetitions, pictures, processors, cpu, compiler, clang, date, system,
 file_system, variant_rounds, rounds, magick_runs, batch_runs, *commands) = sys.argv[1:]
pictures = int(pictures)
processors = int(processors)
failures = []


def read(name):
    return open(os.path.join(scratch, name)).read()


def exists(name):
    return os.path.exists(os.path.join(scratch, name))


def interior(path):
    data = open(path, "rb").read()
    return [data[y * 256 + 1:y * 256 + 255] for y in range(1, 255)]


def ms(microseconds):
    return f"{microseconds / 1000:.0f} ms" if microseconds >= 10000 else f"{microseconds / 1000:.1f} ms"


out = []
say = out.append

# --- The filter alone -------------------------------------------------------
report = json.load(open(os.path.join(scratch, "kernel.json")))
kernel = {}
for b in report["benchmarks"]:
    name, picture = b["run_name"].split("/")
    label = b.get("label") or ("example" if picture == "0" else "noise")
    if b.get("error_occurred"):
        failures.append(f"{name} on {label}: {b.get('error_message')}")
    elif b.get("aggregate_name") == "median":
        kernel[(name, label)] = b["real_time"]
opencv = report["context"].get("opencv_version")
ours = {p: kernel[("median_filter_bench", p)] for p in ("example", "noise")}

variants = {}
for line in read("variants.txt").split("\n"):
    if line.strip():
        name, value = line.split()
        variants.setdefault(name, []).append(float(value))
variant = {name: statistics.median(values) for name, values in variants.items()}

# --- Whole runs --------------------------------------------------------------
paired = json.load(open(os.path.join(scratch, "paired.json")))
runs = {name: statistics.median(values) for name, values in paired.items()}
if "imagemagick" in commands:
    runs["imagemagick"] = json.load(open(os.path.join(scratch, "imagemagick.json")))[
        "results"][0]["median"] * 1e6
rss = {}
for name in commands + ["batch"]:
    if exists(f"{name}.rss"):
        rss[name] = int(read(f"{name}.rss").split()[-1])
mine = interior(os.path.join(scratch, "vemdo", "result_vemdo.256"))
for name in ("in_place", "imagemagick"):
    if name in commands and interior(os.path.join(scratch, name, "result_vemdo.256")) != mine:
        failures.append(f"{name}: its interior differs from vemdo's")


def paired_ratio(a, b):
    """Median of each round's ratio a / b: the machine's drift cancels."""
    return statistics.median([x / y for x, y in zip(paired[a], paired[b])])


def cost(a, b):
    """What a costs over b, in words: a ratio within 3 % is noise here."""
    ratio = paired_ratio(a, b)
    if abs(ratio - 1) < 0.03:
        return f"nothing above the noise ({ratio:.2f} times the time)"
    difference = statistics.median([x - y for x, y in zip(paired[a], paired[b])])
    return f"{difference:.0f} µs a run, {ratio:.2f} times the time"


# --- Many pictures -----------------------------------------------------------
batch = {r["command"]: r["median"] * 1e6
         for r in json.load(open(os.path.join(scratch, "batch.json")))["results"]}
single = int(read("single.us"))
mogrify = int(read("mogrify.us")) if exists("mogrify.us") else None
if mogrify is not None:
    many = os.path.join(scratch, "many")
    for name in sorted(os.listdir(os.path.join(many, "single")))[:200]:
        if interior(os.path.join(many, "mogrify", name)) != interior(os.path.join(many, "single", name)):
            failures.append(f"mogrify: the interior of {name} differs from vemdo's")
            break
calls = None
if exists("batch.strace"):
    for line in read("batch.strace").split("\n"):
        fields = line.split()
        if fields and fields[-1] == "total":
            calls = int(fields[3])


def rate(microseconds):
    return pictures / (microseconds / 1e6)


# --- The document -----------------------------------------------------------
say("# Performance\n")
say(f"Measured by `bench/run.sh` on {date}: {cpu}, {processors} processors, {system}; "
    f"{compiler}; Release build, program linked statically unless said otherwise. "
    "Timings on this machine drift from day to day and from hour to hour: compare "
    "figures of one run only, and run the script again rather than mix two runs. "
    "Ratios of timings taken together hold better than the timings themselves.\n")

say("## The filter alone\n")
say(f"Median of {repetitions} interleaved repetitions of Google Benchmark, on the "
    "example picture and on uniform noise (no ties to shorten anything).\n")
say("| filter | example | noise |")
say("|---|---|---|")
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
        else:
            cells.append(f"{t:.1f} µs" + ("" if name == "median_filter_bench"
                                           else f" ({t / ours[picture]:.1f}× ours)"))
    say(f"| {label} | " + " | ".join(cells) + " |")
say("")
say(f"The same filter built in other ways, on the noise picture, {variant_rounds} rounds "
    "of each in turn (median of the rounds' medians):\n")
say("| build | `median_filter` | ÷ the default build |")
say("|---|---|---|")
labels = {"main": "the default: GCC, hardened", "plain": "GCC, without the hardening flags",
          "clang": f"{clang or 'clang'}, hardened",
          "avx2": "GCC, hardened, `-march=x86-64-v3` (AVX2)"}
for name in ("main", "plain", "clang", "avx2"):
    if name in variant:
        say(f"| {labels[name]} | {variant[name]:.1f} µs | {variant[name] / variant['main']:.2f} |")
say("")
say("- The filter is the plain algorithm, the nine samples sorted by 36 exchanges, "
    "written so that GCC unrolls the exchanges into byte-wide minimum and maximum "
    "instructions and runs the column loop 16 pixels to an SSE2 register (see the top "
    "of `filter/median_filter.cpp`). No `-march` is needed; the AVX2 row shows what "
    "wider registers give.")
say("- It is compiled at `-O3` whatever the build type, since GCC vectorizes it only "
    "there: the `-O2` of RelWithDebInfo or of a distribution's package build would "
    "leave it many times slower. `bench/guard.sh`, run by CI, fails if it ever loses "
    "most of its lead over the per-pixel reference.")
if "clang" in variant:
    say("- clang's build, which the clang test preset checks against the reference, takes "
        f"{variant['clang'] / variant['main']:.1f} times GCC's time.")
say("")

say("## One picture, one process\n")
say(f"Each way run in turn, in a new order each of {rounds} rounds, all in one folder holding "
    "the input: the median wall time, and the median of each round's ratio to `vemdo`, which "
    f"the machine's drift does not move. ImageMagick: hyperfine's median of {magick_runs} runs. "
    "Peak memory from GNU time.\n")
labels = {
    "vemdo": "`vemdo` (linked statically, hardened: the default)",
    "in_place": "`vemdo` writing into the old file, as before the output was replaced whole",
    "copy_only": "`copy_only`: reads the picture and replaces the result as `vemdo` does, no filter",
    "cp": "`cp vemdo-noise.256 result_vemdo.256`",
    "dynamic": "`vemdo` linked dynamically, as the .deb links it",
    "plain": "`vemdo` built without the hardening flags",
    "imagemagick": "ImageMagick `convert ... -statistic median 3x3`",
}
say("| whole run | wall time | ÷ `vemdo` | peak RSS |")
say("|---|---|---|---|")
for name in ("vemdo", "in_place", "copy_only", "cp", "dynamic", "plain", "imagemagick"):
    if name not in runs:
        continue
    ratio = paired_ratio(name, "vemdo") if name in paired else runs[name] / runs["vemdo"]
    memory = f"{rss[name]} KiB" if name in rss else "n/a"
    say(f"| {labels[name]} | {runs[name]:.0f} µs | {ratio:.2f} | {memory} |")
say("")
say(f"- A run is mostly process start and file system: the filter's "
    f"{ours['example']:.0f} µs are {100 * ours['example'] / runs['vemdo']:.0f} % of it. "
    f"Over `copy_only`, the filter and the second picture's memory cost "
    f"{cost('vemdo', 'copy_only')}.")
say(f"- Replacing the result whole (a new file given the old one's owner, mode and ACL, "
    f"and a rename) against writing into the old file: {cost('vemdo', 'in_place')}. A run "
    f"takes {paired_ratio('vemdo', 'cp'):.2f} times as long as `cp` of the same picture.")
say(f"- The static link spares each run the dynamic loader: a dynamically linked run "
    f"takes {paired_ratio('dynamic', 'vemdo'):.2f} times as long. The source build is "
    "static for that; the .deb is not (the README's \"Installing\" tells why).")
say(f"- The hardening flags (`cmake/hardening.cmake`) cost a whole run "
    f"{cost('vemdo', 'plain')}, and the filter "
    f"{variant['main'] / variant.get('plain', variant['main']):.2f} times the time without them.")
say("")

say(f"## Many pictures: {pictures:,} in one go\n")
say(f"{pictures:,} pictures of uniform noise; hyperfine's median of {batch_runs} runs for "
    "vemdo-batch and the copy-only loop, one timed run for the per-picture script and for "
    "mogrify. Every result of "
    "vemdo-batch, with one job and with one per processor, is the same, byte for byte, "
    "as a single vemdo run on that picture gives"
    + ("; mogrify's interiors equal ours." if mogrify is not None else "."))
say("")
per_process = rate(single)
say("| way | wall time | pictures/s | × one process per picture |")
say("|---|---|---|---|")
table = [(f"`vemdo-batch -j {processors}` (the default: one job per processor)", batch["all_jobs"]),
         ("`vemdo-batch -j 1`", batch["one_job"]),
         ("copy-only loop, one thread: the same reads and replacements, no filter",
          batch["copy"]),
         (f"one `vemdo` process per picture in a scratch folder, {processors} at a time "
          "(what a script around vemdo must do: `sh`, `mktemp`, `cp`, `vemdo`, `basename`, "
          "`mv` and `rm` for each picture)", single)]
if mogrify is not None:
    table.append(("ImageMagick `mogrify -statistic median 3x3`, one process", mogrify))
for label, t in table:
    say(f"| {label} | {ms(t)} | {rate(t):,.0f} | {rate(t) / per_process:.0f} |")
say("")
filter_time = pictures * ours["noise"]
speedup = rate(batch["all_jobs"]) / per_process
floor = batch["one_job"] / batch["copy"]
say(f"- vemdo-batch takes {speedup:.0f} times the pictures a second of one process per "
    "picture: the goal of at least 100 is "
    + ("met" if speedup >= 100 else
       f"not met, and cannot be here, where the copy-only loop, which filters nothing, "
       f"reaches {rate(batch['copy']) / per_process:.0f} times in one thread")
    + f". With one job it takes {floor:.2f} times the time of the copy-only loop, the file "
    f"system's floor: the goal of at most 1.3 is {'met' if floor <= 1.3 else 'not met'}.")
say(f"- Where the time goes, with one job: the filter, {pictures:,} × "
    f"{ours['noise']:.1f} µs = {ms(filter_time)}, is "
    f"{100 * filter_time / batch['one_job']:.0f} % of the run; the rest is the file "
    "system, as the copy-only loop shows"
    + (f": {calls / pictures:.0f} system calls a picture (open, stat, read, the new "
       "file, its owner, mode and ACL, write, rename, close)." if calls else "."))
say(f"- With {processors} jobs the run takes {batch['all_jobs'] / batch['one_job']:.2f} "
    f"times as long as with one: a speed-up of {batch['one_job'] / batch['all_jobs']:.2f} "
    f"on {processors} processors, on this machine's file system ({file_system}).")
if "batch" in rss:
    say(f"- Peak memory with {processors} jobs: {rss['batch']:,} KiB. Each job owns its two "
        "pictures for the whole run; the table of base names, 32 MiB set aside, is touched "
        "a page at a time as names come, so memory grows with the number of pictures up to "
        "that bound and no further.")
say("")

say("## Tried and left out\n")
say("Found in earlier measurements, which this script does not repeat:\n")
say("- A static-pie program, for address-space randomization of a static build, was "
    "slower to start in every round it was timed against the plain static link.")
say("- Touching both pictures' pages ahead with `madvise(MADV_POPULATE_WRITE)` took "
    "part of the page-fault cost out of a run, mostly a cost of this virtual machine; "
    "it was Linux-only code for that, and was left out.")

print("\n".join(out))
if failures:
    print("bench/run.sh: a peer does not compute what median_filter computes:", file=sys.stderr)
    for failure in failures:
        print(f"  {failure}", file=sys.stderr)
    sys.exit(1)
