"""Writes docs/performance.md from what bench/run.sh measured in its scratch
directory, to standard output. Every figure in the document comes from that one
run; the prose around them is computed from them too. Exits non-zero if a
peer's interior differs from ours, a peer being timed only for computing the
same thing, or if vemdo-batch said anything but "No such file or directory"
of a missing file."""
import json
import os
import re
import statistics
import sys

(scratch, repetitions, pictures, processors, cpu, compiler, clang, date, system,
 file_system, variant_rounds, rounds, magick_runs, batch_rounds, sync_rounds, stream_rounds,
 *commands) = sys.argv[1:]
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


def times(ratio):
    """A ratio as it means something: two significant digits below 1."""
    if ratio < 1:
        return f"{ratio:.2g}"
    return f"{ratio:.1f}" if ratio < 10 else f"{ratio:.0f}"


def percent(part, whole):
    return f"{times(100 * part / whole)} %"


def met(yes):
    return "met" if yes else "**not met**"


# The project's goals, each said once here and judged against this run's
# figures below: vemdo-batch's time over its peers', its gain with a second
# job against two plain loops', the any-size filter's speed over OpenCV's, the
# stream's throughput over cat's, and --sync's cost.
goal_over_copy = 1.10
goal_over_plain = 1.15
goal_over_processes = 100
goal_over_opencv = {8: 1.5, 16: 4.0}
# "Well under" the time of one job, for one large picture split between two.
split_goal = 0.75
goal_stream_over_cat = 0.5
goal_sync_over_unsynced = 1.6
goal_sync_over_fsync = 1 / 3
# A second job's speed-up that shows room in the file system for it.
ample_gain = 1.5
# Within this, two timings are the same here: the machine's noise.
noise = 0.03
# The 16-bit goal came from a belief about OpenCV's time there, in ms.
believed_opencv_16 = 34

# The goals table, filled as each figure is computed and put after the
# document's first paragraph.
goals = []


def goal(text, measured, yes):
    goals.append(f"| {text} | {measured} | {met(yes)} |")


out = []
say = out.append

# The commit measured, its date, and "changed" if the tree differed from it;
# the build before, when one was measured: its revision and date.
measured = read("measured.txt").split()
baseline = read("baseline.txt").split() if exists("baseline.txt") else None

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

# The any-size filter: (kind, path, bits, side) -> median wall time in µs, kind
# being ours, ours_threads1, ours_threads2, opencv, memcpy or vemdo_raw.
report = json.load(open(os.path.join(scratch, "any_size.json")))
any_size = {}
for b in report["benchmarks"]:
    parts = b["run_name"].split("/")
    if parts[-1] == "real_time":
        parts.pop()
    kind, bits, side = parts[0], int(parts[-2]), int(parts[-1])
    path = parts[1] if len(parts) == 4 else None
    if b.get("error_occurred"):
        failures.append(f"{b['run_name']}: {b.get('error_message')}")
    elif b.get("aggregate_name") == "median":
        any_size[(kind, path, bits, side)] = b["real_time"]
default_path = report["context"]["filter_path"]
paths = sorted({key[1] for key in any_size if key[0] == "ours"},
               key=lambda p: min(t for k, t in any_size.items() if k[0] == "ours" and k[1] == p),
               reverse=True)
sides = sorted({key[3] for key in any_size})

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


def paired_ratio(a, b, rounds_of=None):
    """Median of each round's ratio a / b: the machine's drift cancels."""
    rounds_of = paired if rounds_of is None else rounds_of
    return statistics.median([x / y for x, y in zip(rounds_of[a], rounds_of[b])])


def paired_difference(a, b, rounds_of):
    """Median of each round's difference a - b, in microseconds."""
    return statistics.median([x - y for x, y in zip(rounds_of[a], rounds_of[b])])


# What vemdo-batch says of its jobs: the default from --help, the range from
# its refusal of -j 0.
help_text = " ".join(read("batch-help.txt").split())
default_jobs = re.search(r"--jobs=N .*?\(default: ([^)]*)\)", help_text).group(1)
jobs_range = re.search(r"from (\d+) to (\d+)", read("batch-jobs.txt")).groups()


def cost(a, b):
    """What a costs over b, in words: a ratio within 3 % is noise here."""
    ratio = paired_ratio(a, b)
    if abs(ratio - 1) < 0.03:
        return f"nothing above the noise ({ratio:.2f} times the time)"
    difference = statistics.median([x - y for x, y in zip(paired[a], paired[b])])
    return f"{difference:.0f} µs a run, {ratio:.2f} times the time"


# --- Many pictures -----------------------------------------------------------
batch_rounds_of = json.load(open(os.path.join(scratch, "batch.json")))
# With two processors the default jobs are two: one way for both.
batch_rounds_of.setdefault("all_jobs", batch_rounds_of["two_jobs"])
batch = {name: statistics.median(values) for name, values in batch_rounds_of.items()}
single = int(read("single.us"))
mogrify = int(read("mogrify.us")) if exists("mogrify.us") else None
if mogrify is not None:
    many = os.path.join(scratch, "many")
    for name in sorted(os.listdir(os.path.join(many, "single")))[:200]:
        if interior(os.path.join(many, "mogrify", name)) != interior(os.path.join(many, "single", name)):
            failures.append(f"mogrify: the interior of {name} differs from vemdo's")
            break


def strace_table(name):
    """strace -c's table: for each call, its count and its time in µs."""
    table = {}
    for line in read(name).split("\n"):
        fields = line.split()
        # % time, seconds, µs a call, calls, errors (when any), name
        if len(fields) in (5, 6) and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
            table[fields[-1]] = (int(fields[3]), float(fields[1]) * 1e6)
    return table


def strace_pictures(name):
    """The calls of the run with the pictures, less those of the run without."""
    table, none = strace_table(f"{name}.strace"), strace_table(f"{name}-none.strace")
    return {call: (count - none.get(call, (0, 0))[0], spent - none.get(call, (0, 0))[1])
            for call, (count, spent) in table.items()}


traced = None
if exists("batch.strace") and exists("plain.strace"):
    traced = {"batch": strace_pictures("batch"), "plain": strace_pictures("plain")}

# Peak memory for lists of missing files, and for many jobs and one picture.
memory = {}
if exists("missing-counts.txt"):
    missing_counts = [int(c) for c in read("missing-counts.txt").split()]
    long_list = int(read("long-list.txt"))
    many_jobs = int(read("many-jobs.txt"))
    for build in ("current", "baseline"):
        for count in missing_counts + [long_list]:
            if exists(f"missing-{build}-{count}.rss"):
                lines = read(f"missing-{build}-{count}.lines").split("\n")
                total, missing, other = (int(n) for n in lines[-2].split())
                memory[(build, count)] = int(read(f"missing-{build}-{count}.rss").split()[-1])
                if missing != count or other != 0:
                    failures.append(f"{build} vemdo-batch, {count:,} missing files: {missing:,} "
                                    f"reported missing, {other:,} other lines: "
                                    + " ".join(lines[:-2]))
                if count == long_list and build == "current":
                    long_list_lines = (total, missing)
        if exists(f"jobs-{build}.rss"):
            memory[(build, "jobs")] = int(read(f"jobs-{build}.rss").split()[-1])


# A picture's size, as the inputs have it.
picture_kib = os.path.getsize(os.path.join(scratch, "vemdo", "vemdo-noise.256")) / 1024


def rate(microseconds):
    return pictures / (microseconds / 1e6)


# --- The document -----------------------------------------------------------
say("# Performance\n")
say(f"Measured by `bench/run.sh` on {date}, the program built from commit {measured[0]} "
    f"({measured[1]})"
    + (", with changes not yet committed" if "changed" in measured[2:] else "")
    + (f", the build before from {baseline[0]} ({baseline[1]})" if baseline
       else ", with no build before to compare")
    + f": {cpu}, {processors} processors, {system}; "
    f"{compiler}; Release build, program linked statically unless said otherwise. "
    "Timings on this machine drift from day to day and from hour to hour: compare "
    "figures of one run only, and run the script again rather than mix two runs. "
    "Ratios of timings taken together hold better than the timings themselves.\n")
goals_at = len(out)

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
          "avx2": "GCC, hardened, `-march=x86-64-v3` (AVX2)",
          "baseline": f"the build before, {baseline[0]} ({baseline[1]})" if baseline else ""}
for name in ("main", "plain", "clang", "avx2", "baseline"):
    if name in variant:
        say(f"| {labels[name]} | {variant[name]:.1f} µs | {variant[name] / variant['main']:.2f} |")
say("")
say("- The filter is the plain algorithm, the nine samples sorted by 36 exchanges, "
    "written so that GCC unrolls the exchanges into byte-wide minimum and maximum "
    "instructions and runs the column loop 16 pixels to an SSE2 register (see the top "
    "of `filter/median_filter.cpp`). No `-march` is needed; the AVX2 row shows what "
    "wider registers give.")
say("- It is compiled at `-O3` whatever the build type (CONTRIBUTING.md, \"Build flags\", "
    "says why). `bench/guard.sh`, run by CI, fails if it ever loses most of its lead over "
    "the per-pixel reference.")
if "clang" in variant:
    say("- clang's build, which the clang test preset checks against the reference, is not "
        "vectorized this way: the table's ratio is what that costs.")
say("")

say("## The any-size filter: every size, every instruction set\n")
say(f"`bench/any_size_bench.cpp`: the any-size filter (vemdo-batch's) on each instruction set "
    f"this processor runs, against OpenCV {opencv or ''} `cv::medianBlur` held to one thread, on "
    "uniform noise; the median wall time of "
    f"{repetitions} interleaved repetitions. The filter picks {default_path} here by itself; the "
    "others are forced. A copy of the picture (`memcpy`) is the floor of any filter that writes "
    "its result. Both give the same interior, or OpenCV is not timed.\n")
say("| picture | " + " | ".join(f"ours, {p}" for p in paths) + " | OpenCV | copy (`memcpy`) |")
say("|---|" + "---|" * (len(paths) + 2))


def speed_over_opencv(t, bits, side):
    theirs = any_size.get(("opencv", None, bits, side))
    return f" ({theirs / t:.2f}× OpenCV's speed)" if theirs else ""


for side in sides:
    for bits in (8, 16):
        cells = []
        for p in paths:
            t = any_size.get(("ours", p, bits, side))
            cells.append("n/a" if t is None else f"{t:,.1f} µs" + speed_over_opencv(t, bits, side))
        for kind in ("opencv", "memcpy"):
            t = any_size.get((kind, None, bits, side))
            cells.append("n/a" if t is None else f"{t:,.1f} µs")
        say(f"| {side} × {side}, {bits}-bit | " + " | ".join(cells) + " |")
say("")
large = max(sides)
small = min(sides)
threads = {jobs: any_size[(f"ours_threads{jobs}", default_path, 8, large)] for jobs in (1, 2)}
threads16 = {jobs: any_size[(f"ours_threads{jobs}", default_path, 16, large)] for jobs in (1, 2)}
vemdo_small = any_size[("vemdo_raw", None, 8, small)]
ours_small = any_size[("ours", default_path, 8, small)]
say(f"- One {large} × {large} picture split in two bands on two threads, each started for the "
    f"picture ({default_path}): 8-bit {ms(threads[2])} against {ms(threads[1])} on one, "
    f"{threads[2] / threads[1]:.2f} times the time; 16-bit {ms(threads16[2])} against "
    f"{ms(threads16[1])}, {threads16[2] / threads16[1]:.2f} times.")
say(f"- At {small} × {small}, 8-bit, vemdo's own filter (the raw picture's frame copied "
    f"first, as vemdo does) takes {vemdo_small:.1f} µs, the any-size filter on {default_path} "
    f"{ours_small:.1f} µs: {vemdo_small / ours_small:.2f} times its time.")
for bits in (8, 16):
    ours_large = any_size[("ours", default_path, bits, large)]
    theirs = any_size.get(("opencv", None, bits, large))
    if theirs is None:
        goal(f"{bits}-bit {large} × {large}: the any-size filter at least "
             f"{goal_over_opencv[bits]:g} times OpenCV's speed", "OpenCV not built", False)
        continue
    speed = theirs / ours_large
    goal(f"{bits}-bit {large} × {large}: the any-size filter ({default_path}) at least "
         f"{goal_over_opencv[bits]:g} times OpenCV's speed, one thread",
         f"{speed:.2f} ({ms(ours_large)} against {ms(theirs)})",
         speed >= goal_over_opencv[bits])
floor = any_size[("memcpy", None, 16, large)]
theirs16 = any_size.get(("opencv", None, 16, large))
if theirs16 is not None:
    reach = theirs16 / floor
    say(f"- The 16-bit goal of {goal_over_opencv[16]:g} times OpenCV's speed was set believing "
        f"OpenCV took about {believed_opencv_16} ms on a {large} × {large} picture; here it takes "
        f"{ms(theirs16)}, and copying the picture alone (the floor of any filter that writes its "
        f"result) {ms(floor)}: a filter as fast as the copy would reach {reach:.2f} times OpenCV's "
        "speed"
        + (", so the goal is out of reach of any filter that writes its result."
           if reach < goal_over_opencv[16] else
           ", so the floor alone does not put the goal out of reach, though no filter does as "
           "little as a copy."))
say("")
goal(f"8-bit {small} × {small}: the any-size filter ({default_path}, vemdo-batch's default) no "
     f"slower than vemdo's own filter, the one raw pictures had before it, within "
     f"{noise * 100:.0f} %",
     f"{ours_small / vemdo_small:.2f} times its time", ours_small <= vemdo_small * (1 + noise))
if "baseline" in variant:
    goal(f"8-bit {small} × {small}: vemdo's own filter no slower than the build before's, "
         f"within {noise * 100:.0f} %",
         f"{variant['main'] / variant['baseline']:.2f} times its time",
         variant["main"] <= variant["baseline"] * (1 + noise))
for bits, split in ((8, threads), (16, threads16)):
    goal(f"one {bits}-bit {large} × {large} picture split between 2 jobs in well under the time "
         f"of 1: at most {split_goal:g} times it",
         f"{split[2] / split[1]:.2f} times the time", split[2] <= split[1] * split_goal)

say("## One picture, one process\n")
say(f"Each way run in turn, in a new order each of {rounds} rounds, all in one directory holding "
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
if baseline:
    labels["baseline"] = f"`vemdo` built from {baseline[0]} ({baseline[1]}), the build before"
say("| whole run | wall time | ÷ `vemdo` | peak RSS |")
say("|---|---|---|---|")
for name in ("vemdo", "in_place", "copy_only", "cp", "dynamic", "plain", "baseline", "imagemagick"):
    if name not in runs:
        continue
    ratio = paired_ratio(name, "vemdo") if name in paired else runs[name] / runs["vemdo"]
    peak = f"{rss[name]} KiB" if name in rss else "n/a"
    say(f"| {labels[name]} | {runs[name]:.0f} µs | {ratio:.2f} | {peak} |")
say("")
say(f"- A run is mostly process start and file system: the filter's "
    f"{ours['example']:.0f} µs are {percent(ours['example'], runs['vemdo'])} of it. "
    f"Over `copy_only`, the filter and the second picture's memory cost "
    f"{cost('vemdo', 'copy_only')}.")
say(f"- Replacing the result whole (a new file given the old one's owner, mode and ACL, "
    f"and a rename) against writing into the old file: {cost('vemdo', 'in_place')}. A run "
    f"takes {paired_ratio('vemdo', 'cp'):.2f} times as long as `cp` of the same picture.")
say("- The static link spares each run the dynamic loader, as the table's dynamically "
    "linked row shows. The source build is static for that; the .deb is not "
    "(CONTRIBUTING.md, \"Packages\", tells why).")
say(f"- The hardening flags (`cmake/hardening.cmake`) cost a whole run "
    f"{cost('vemdo', 'plain')}, and the filter "
    f"{variant['main'] / variant.get('plain', variant['main']):.2f} times the time without them.")
if baseline:
    say(f"- Over the build before ({baseline[0]}), a whole run costs {cost('vemdo', 'baseline')}.")
say("")

say(f"## Many pictures: {pictures:,} in one go\n")
say(f"{pictures:,} pictures of uniform noise. vemdo-batch, the copy-only loop, the plain loop"
    + (", two plain loops on halves of the list at the same time and the build before's "
       "vemdo-batch" if baseline else
       " and two plain loops on halves of the list at the same time")
    + f" run in turn, in a new order each of {batch_rounds} rounds after one untimed round, with "
    "the file system flushed before each run: the median wall time, and medians of each round's "
    "ratios. One timed run for the per-picture script"
    + (" and for mogrify" if mogrify is not None else "") + ". Every result of "
    "vemdo-batch, with one job, two and its default jobs, is the same, byte for byte, as a "
    "single vemdo run on that picture gives; the loops' results are their inputs"
    + ("; mogrify's interiors equal ours." if mogrify is not None else "."))
say("")
per_process = rate(single)
say("| way | wall time | pictures/s | × one process per picture |")
say("|---|---|---|---|")
table = ([(f"`vemdo-batch` with its default jobs ({default_jobs}: {processors} here)",
           batch["all_jobs"])] if processors != 2 else []) + [
         ("`vemdo-batch -j 2`" + (f", its default jobs here ({default_jobs})"
                                 if processors == 2 else ""), batch["two_jobs"]),
         ("`vemdo-batch -j 1`", batch["one_job"]),
         ("copy-only loop (`bench/copy_batch.cpp`): vemdo-batch's reads and replacements, "
          "no filter, one thread", batch["copy"]),
         ("plain loop (`bench/plain_loop.cpp`): open, read, close; a new file, its mode, "
          "write, close, rename", batch["plain"]),
         ("two plain loops, each on half of the list, at the same time", batch["halves"])]
if baseline:
    table.append((f"`vemdo-batch -j 1` built from {baseline[0]}, the build before",
                  batch["baseline_one"]))
table.append((f"one `vemdo` process per picture in a scratch directory, {processors} at a time "
              "(what a script around vemdo must do: `sh`, `mktemp`, `cp`, `vemdo`, `basename`, "
              "`mv` and `rm` for each picture)", single))
if mogrify is not None:
    table.append(("ImageMagick `mogrify -statistic median 3x3`, one process", mogrify))
for label, t in table:
    say(f"| {label} | {ms(t)} | {rate(t):,.0f} | {times(rate(t) / per_process)} |")
say("")

over_copy = paired_ratio("one_job", "copy", batch_rounds_of)
over_plain = paired_ratio("one_job", "plain", batch_rounds_of)
speedup = rate(batch["all_jobs"]) / per_process
two_jobs_gain = paired_ratio("one_job", "two_jobs", batch_rounds_of)
halves_gain = paired_ratio("plain", "halves", batch_rounds_of)
goal(f"{pictures:,} pictures: `vemdo-batch -j 1` at most {goal_over_copy:.2f} times the "
     "copy-only loop's time", f"{over_copy:.2f}", over_copy <= goal_over_copy)
goal(f"{pictures:,} pictures: `vemdo-batch -j 1` at most {goal_over_plain:.2f} times the plain "
     "loop's time", f"{over_plain:.2f}", over_plain <= goal_over_plain)
goal(f"{pictures:,} pictures: `vemdo-batch -j 2` gains at least as much over `-j 1` as two plain "
     "loops on halves of the list, at the same time, over one plain loop on all of it",
     f"{two_jobs_gain:.2f} against {halves_gain:.2f}", two_jobs_gain >= halves_gain)
goal(f"{pictures:,} pictures: `vemdo-batch`, default jobs, at least {goal_over_processes} times "
     "the pictures a second of one process per picture", times(speedup),
     speedup >= goal_over_processes)

filter_time = pictures * ours["noise"]
over_copy_each = paired_difference("one_job", "copy", batch_rounds_of) / pictures
over_plain_each = paired_difference("one_job", "plain", batch_rounds_of) / pictures
copy_over_plain_each = paired_difference("copy", "plain", batch_rounds_of) / pictures
say(f"- Over the copy-only loop, `-j 1` spends {over_copy_each:.1f} µs a picture, "
    f"{over_copy:.2f} times its time; the filter alone takes {ours['noise']:.1f} µs a picture "
    f"({ms(filter_time)} of {ms(batch['one_job'])} in all), and the rest is vemdo-batch's own "
    "work around each picture: the frame's copy, the second picture, the names from the list "
    "and where each result goes. "
    + ("The goal is met." if over_copy <= goal_over_copy else
       f"The goal is not met: within {goal_over_copy:.2f} times, the filter and all else would "
       f"have to fit in {(goal_over_copy - 1) * batch['copy'] / pictures:.1f} µs a picture."))
say(f"- Over the plain loop, `-j 1` spends {over_plain_each:.1f} µs a picture, "
    f"{over_plain:.2f} times its time; the copy-only loop, which filters nothing, spends "
    f"{copy_over_plain_each:.1f} µs a picture over it: the replacement that keeps the old "
    "file's owner, mode and ACL and checks what the name leads to makes more calls of the "
    "system (below). "
    + ("The goal is met." if over_plain <= goal_over_plain else
       f"The goal is not met: within {goal_over_plain:.2f} times, the filter and all else "
       f"would have to fit in {(goal_over_plain - 1) * batch['plain'] / pictures:.1f} µs a "
       "picture."))
say(f"- With its default jobs vemdo-batch takes {times(speedup)} times the pictures a second "
    "of one process per picture. "
    + (f"The goal of at least {goal_over_processes} is met." if speedup >= goal_over_processes else
       f"The goal of at least {goal_over_processes} is not met"
       + (": the bound is the file system, not the filter, as even the plain loop falls short. "
          if rate(batch["plain"]) / per_process < goal_over_processes else
          ", where the plain loop reaches it: the bound is vemdo-batch's work. ")
       + "The copy-only loop, which makes vemdo-batch's calls and filters "
       f"nothing, reaches {times(rate(batch['copy']) / per_process)} times in one thread, and "
       f"the plain loop, with the fewest calls, {times(rate(batch['plain']) / per_process)}: "
       f"{ms(single / pictures)} a picture for a process, against "
       f"{batch['plain'] / pictures:.0f} µs a picture for the plain loop's reading and "
       "replacing."))
if processors != 2:
    say(f"- With {processors} jobs the run takes {batch['all_jobs'] / batch['one_job']:.2f} "
        f"times as long as with one: a speed-up of {batch['one_job'] / batch['all_jobs']:.2f} "
        f"on {processors} processors.")
# Two plain loops share nothing but the file system: what they gain is what
# the file system lets a second job gain.
file_system_bound = halves_gain < ample_gain
say(f"- A second job: `-j 2` against `-j 1`, a speed-up of {two_jobs_gain:.2f} (median of each "
    f"round's ratio); two plain loops on halves of the list at once against one on all of it, "
    f"{halves_gain:.2f}, on this machine's file system ({file_system}). "
    + ("The two loops share nothing but the file system, and gain "
       + ("little: the file system bounds what a second job can give"
          if file_system_bound else "well: the file system leaves room for a second job")
       + "; " + ("vemdo-batch gains at least as much, so the program does not bound it further."
                 if two_jobs_gain >= halves_gain else
                 "vemdo-batch gains less, so the program bounds it: its jobs wait on something "
                 "the two loops do not share.")))
if baseline:
    say(f"- Against the build before ({baseline[0]}), `vemdo-batch -j 1` takes "
        f"{paired_ratio('one_job', 'baseline_one', batch_rounds_of):.2f} times its time, "
        f"{paired_difference('one_job', 'baseline_one', batch_rounds_of) / pictures:+.1f} µs a "
        "picture.")
say("")

if traced:
    say("### Where the time goes: the system calls\n")
    say(f"`strace -f -c` of one more run of each over the {pictures:,} pictures: calls a "
        "picture, and the kernel's time for them a picture as strace counts it (tracing "
        "slows every call, so the times are for comparing the calls with each other, not "
        "with the wall times above), less those of a run of each with no picture, which are "
        "the start's and the end's. Calls made less than once in two pictures are left out; "
        "so is `futex`, vemdo-batch's main thread waiting for its worker.\n")
    names = sorted(set(traced["batch"]) | set(traced["plain"]),
                   key=lambda n: -max(traced["batch"].get(n, (0, 0))[1], traced["plain"].get(n, (0, 0))[1]))
    shown = [n for n in names if n != "futex" and max(
        traced["batch"].get(n, (0, 0))[0], traced["plain"].get(n, (0, 0))[0]) >= pictures / 2]
    say("| call | `vemdo-batch -j 1`: calls | µs | plain loop: calls | µs | vemdo-batch's extra µs |")
    say("|---|---|---|---|---|---|")
    sums = {"batch": [0, 0], "plain": [0, 0]}
    for n in shown:
        cells = []
        for way in ("batch", "plain"):
            count, spent = traced[way].get(n, (0, 0))
            sums[way][0] += count
            sums[way][1] += spent
            cells += [f"{count / pictures:.2f}", f"{spent / pictures:.1f}"]
        extra = (traced["batch"].get(n, (0, 0))[1] - traced["plain"].get(n, (0, 0))[1]) / pictures
        say(f"| `{n}` | " + " | ".join(cells) + f" | {extra:+.1f} |")
    say(f"| all of these | {sums['batch'][0] / pictures:.2f} | {sums['batch'][1] / pictures:.1f} | "
        f"{sums['plain'][0] / pictures:.2f} | {sums['plain'][1] / pictures:.1f} | "
        f"{(sums['batch'][1] - sums['plain'][1]) / pictures:+.1f} |")
    say("")
    extra_calls = [(n, (traced["batch"].get(n, (0, 0))[0] - traced["plain"].get(n, (0, 0))[0]) / pictures)
                   for n in shown]
    more = ", ".join(f"`{n}` ×{c:.0f}" for n, c in extra_calls if c >= 0.5)
    fewer = ", ".join(f"`{n}` ×{-c:.0f}" for n, c in extra_calls if c <= -0.5)
    say(f"- vemdo-batch makes {sums['batch'][0] / pictures:.0f} calls a picture, the plain loop "
        f"{sums['plain'][0] / pictures:.0f}. Beyond the plain loop's, a picture costs {more}"
        + (f"; it spares {fewer}" if fewer else "") + ". They are: the input's identity and "
        "the output name's status, unfollowed (`statx`, which tells the inode's birth time "
        "too); the old file opened as a redirection opens it, its status and its closing "
        "(`openat`, `statx`, `close`); the new file's status (`statx`); the old file's ACL "
        "looked for (`fgetxattr`; an inherited one is removed only where the directory has a "
        "default ACL); the name's status again under the record's lock, right before the "
        "rename (`statx`).")
    say("- Both free the old file's blocks in `renameat`, which drops its last link: "
        "vemdo-batch closes the old file once the new one has taken its owner, mode and ACL, "
        "before the write and the rename.")
    say(f"- Untraced, what the extra calls cost shows as the copy-only loop's time over the "
        f"plain loop's, since it makes vemdo-batch's calls and filters nothing: "
        f"{copy_over_plain_each:.1f} µs a picture, {paired_ratio('copy', 'plain', batch_rounds_of):.2f} "
        "times the time.")
    say("")

sync_rounds_of = json.load(open(os.path.join(scratch, "sync.json")))
sync_time = {name: statistics.median(values) for name, values in sync_rounds_of.items()}
sync_over_unsynced = paired_ratio("synced", "unsynced", sync_rounds_of)
sync_over_fsync = paired_ratio("synced", "fsync_loop", sync_rounds_of)
say("## On stable storage: `--sync`\n")
say(f"The same {pictures:,} pictures, with vemdo-batch's default jobs unsynced and with `--sync`, "
    "and the plain loop made durable as careful tools do it (`bench/plain_loop.cpp --fsync`: "
    "each result fsynced before its rename, its directory after), in turn, in a new order each "
    f"of {sync_rounds} rounds after one untimed round, the file system flushed before each run "
    f"({file_system}). `--sync`'s results are the single runs'.\n")
say("| way | wall time | ÷ unsynced |")
say("|---|---|---|")
for name, label in (("unsynced", "`vemdo-batch`, unsynced"), ("synced", "`vemdo-batch --sync`"),
                    ("fsync_loop", "plain loop, an fsync for each result and its directory")):
    say(f"| {label} | {ms(sync_time[name])} | {paired_ratio(name, 'unsynced', sync_rounds_of):.2f} |")
say("")
say(f"- `--sync` takes {sync_over_unsynced:.2f} times the unsynced run's time and "
    f"{sync_over_fsync:.2f} times the fsync loop's (medians of each round's ratio): it flushes "
    "a few times for each group of pictures where the loop flushes twice a picture.")
say(f"- The fsync loop takes {paired_ratio('fsync_loop', 'unsynced', sync_rounds_of):.2f} times the "
    f"unsynced run, "
    f"{(sync_time['fsync_loop'] - sync_time['unsynced']) / pictures / 1000:.2f} ms more a picture "
    f"for its two flushes: how much a third of its time leaves for `--sync` depends on what a "
    f"flush costs on the disk under {file_system}.")
say("")
goal(f"{pictures:,} pictures: `--sync` at most {goal_sync_over_unsynced:g} times an unsynced run's "
     "time", f"{sync_over_unsynced:.2f}", sync_over_unsynced <= goal_sync_over_unsynced)
goal(f"{pictures:,} pictures: `--sync` at most a third of the time of a loop that fsyncs each "
     "result and its directory", f"{sync_over_fsync:.2f}", sync_over_fsync <= goal_sync_over_fsync)

stream_rounds_of = json.load(open(os.path.join(scratch, "stream.json")))
stream_time = {name: statistics.median(values) for name, values in stream_rounds_of.items()}
# Throughput over cat's: the inverse of the time over cat's, round by round.
stream_over_cat = paired_ratio("cat", "stream", stream_rounds_of)
stream_mib = pictures * picture_kib / 1024
say("## A stream through a pipe\n")
say(f"The {pictures:,} pictures as one stream of raw frames ({stream_mib:,.0f} MiB, from the page "
    f"cache), `cat frames | vemdo-batch --format=raw -j {processors} - >/dev/null` against "
    f"`cat frames | cat >/dev/null`, each through `sh`, in turn, in a new order each of "
    f"{stream_rounds} rounds after one untimed round. Once more with the results kept: they are "
    "the single runs' results, frame after frame.\n")
say("| way | wall time | MiB/s | frames/s |")
say("|---|---|---|---|")
for name, label in (("stream", f"`vemdo-batch --format=raw -j {processors} -`"), ("cat", "`cat`")):
    t = stream_time[name]
    say(f"| {label} | {ms(t)} | {stream_mib / (t / 1e6):,.0f} | {rate(t):,.0f} |")
say("")
say(f"- The stream runs at {stream_over_cat:.2f} times `cat`'s throughput (median of each round's "
    f"ratio): {stream_time['stream'] / pictures:.1f} µs a frame against "
    f"{stream_time['cat'] / pictures:.1f} µs for the copy alone.")
say("")
goal(f"a stream of {pictures:,} raw frames through a pipe: `vemdo-batch --format=raw -j "
     f"{processors} -` at least {goal_stream_over_cat:g} times `cat`'s throughput",
     f"{stream_over_cat:.2f}", stream_over_cat >= goal_stream_over_cat)

if memory:
    say("## Memory\n")
    say("Peak memory (GNU time's maximum resident set) of vemdo-batch with its default jobs, "
        "given a list (`--files0-from`) of names of files that do not exist: each is "
        "reported missing and none is read, so only what the names cost shows"
        + (", against the build before" if baseline else "") + "; and with "
        f"`-j {many_jobs}` (it takes {jobs_range[0]} to {jobs_range[1]}) and one picture.\n")
    say("| run | vemdo-batch | " + (f"built from {baseline[0]} |" if baseline else ""))
    say("|---|---|" + ("---|" if baseline else ""))
    for count in missing_counts:
        say(f"| {count:,} missing names | {memory[('current', count)]:,} KiB | "
            + (f"{memory[('baseline', count)]:,} KiB |" if baseline else ""))
    say(f"| `-j {many_jobs}`, one picture | {memory[('current', 'jobs')]:,} KiB | "
        + (f"{memory[('baseline', 'jobs')]:,} KiB |" if baseline else ""))
    say("")
    grows = memory[("current", missing_counts[-1])] - memory[("current", missing_counts[0])]
    say(f"- From {missing_counts[0]:,} to {missing_counts[-1]:,} names, vemdo-batch's peak "
        f"memory grows by {grows:,} KiB"
        + (f", the build before's by {memory[('baseline', missing_counts[-1])] - memory[('baseline', missing_counts[0])]:,} KiB."
           if baseline else "."))
    say(f"- A list of {long_list:,} missing names: {long_list_lines[0]:,} lines on standard "
        f"error, {long_list_lines[1]:,} of them \"No such file or directory\", none a refusal "
        f"for want of room; peak memory {memory[('current', long_list)]:,} KiB.")
    all_pictures = many_jobs * 2 * picture_kib
    say(f"- With `-j {many_jobs}` and one picture, vemdo-batch peaks at "
        f"{memory[('current', 'jobs')]:,} KiB, where {many_jobs} jobs' two pictures each would "
        f"take {all_pictures:,.0f} KiB: "
        + ("only a job that takes a name makes its pictures."
           if memory[("current", "jobs")] < all_pictures / 2 else
           "jobs make their pictures whether they take a name or not."))
    if "batch" in rss:
        say(f"- Filtering the {pictures:,} pictures with its default jobs, vemdo-batch peaks at "
            f"{rss['batch']:,} KiB.")
    say("")

say("## Tried and left out\n")
say("Found on this project's CI-like virtual machine with 2 processors in December 2026, "
    "and not measured again by this script:\n")
say("- A static-pie program, for address-space randomization of a static build, was "
    "slower to start in every round it was timed against the plain static link.")
say("- Touching both pictures' pages ahead with `madvise(MADV_POPULATE_WRITE)` took "
    "part of the page-fault cost out of a run, a cost that was mostly that virtual "
    "machine's; it was Linux-only code for that, and was left out.")

out[goals_at:goals_at] = [
    "## Goals\n",
    "The project's goals, each against this run's figures (ratios: medians of each round's "
    "ratio, or of the repetitions' times); the sections below say how each was measured.\n",
    "| goal | measured | |",
    "|---|---|---|",
    *goals,
    ""]
print("\n".join(out))
if failures:
    print("bench/run.sh: a peer or a run does not do what it must:", file=sys.stderr)
    for failure in failures:
        print(f"  {failure}", file=sys.stderr)
    sys.exit(1)
