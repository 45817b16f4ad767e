"""Times whole processes the way bench/run.sh compares them: every way once a
round, in a new order each round, so that the machine's drift falls on all
alike and the ratios of one round's timings hold where the timings
themselves wander. Writes each way's wall times in microseconds, round by
round, as JSON.

  interleave.py OUT DIRECTORY ROUNDS WARMUP SYNC NAME=COMMAND...

Each COMMAND is split at spaces and run in DIRECTORY; a word with a '*' stands
for the files it matches there, sorted. WARMUP rounds run first, untimed (the
first makes the outputs that the timed rounds replace). With SYNC 1, the file
system is flushed before each run, so that one way's writing back does not
fall on the next. Each runs with an empty environment, as the same bytes for
all. A way that fails stops the script."""
import glob
import json
import os
import random
import sys
import time

out, directory, rounds, warmup, sync, *ways = sys.argv[1:]
ways = dict(way.split("=", 1) for way in ways)
os.chdir(directory)
argvs = {}
for name, line in ways.items():
    argv = []
    for word in line.split(" "):
        argv += sorted(glob.glob(word)) if "*" in word else [word]
    argvs[name] = argv
times = {name: [] for name in ways}
order = list(ways)
for round_number in range(int(warmup) + int(rounds)):
    random.shuffle(order)
    for name in order:
        if sync == "1":
            os.sync()
        argv = argvs[name]
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, {})
        _, status = os.waitpid(pid, 0)
        elapsed = (time.perf_counter_ns() - start) / 1000
        if status != 0:
            sys.exit(f"interleave.py: {name} failed ({ways[name]})")
        if round_number >= int(warmup):
            times[name].append(elapsed)
with open(out, "w") as f:
    json.dump(times, f)
