#!/usr/bin/env python3
"""Two Release builds (before and after a change) where users see them, in one
run: `tolvane info` against one stb_image process, loads against the floor
(memory kept, and fresh), and PNG conversion, every driver on every picture,
round after round, medians.

    bench/compare_builds.py SCRATCH ROUNDS OLD_BUILD NEW_BUILD

SCRATCH holds scripts/bench.sh's pictures; a build is a build/bench folder
(scripts/bench.sh makes one; the old one from a checkout of the commit before).
Nothing is asserted."""
import os
import re
import statistics
import subprocess
import sys
import time

scratch, rounds, old, new = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
names = ["rgb8_4096_packbits", "rgb8_4096_raw", "gray8_8192_packbits", "cmyk8_4096_packbits", "rgb16_2048_raw", "rgb8_4096_noisy_packbits"]
def wall(argv):
    t = time.perf_counter(); subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True); return (time.perf_counter() - t) * 1000
def loads(argv):
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    return [float(m) * 1000 for m in re.findall(r"^time ([0-9.]+)", out, re.M)]
T = {}
def add(k, v):
    T.setdefault(k, []).extend(v if isinstance(v, list) else [v])
for r in range(rounds):
    for n in names:
        f = os.path.join(scratch, n + ".psd")
        add((n, "info old"), wall([old + "/tools/tolvane", "info", f]))
        add((n, "info new"), wall([new + "/tools/tolvane", "info", f]))
        try:
            add((n, "stb"), wall([new + "/bench/bench_load_stb", f, "--once"]))
        except subprocess.CalledProcessError:
            add((n, "stb"), float("nan"))
        add((n, "png old"), wall([old + "/tools/tolvane", "convert", f, os.path.join(scratch, "compare-old.png")]))
        add((n, "png new"), wall([new + "/tools/tolvane", "convert", f, os.path.join(scratch, "compare-new.png")]))
        for fresh in ([], ["--fresh"]):
            tag = " fresh" if fresh else ""
            add((n, "load old" + tag), loads([old + "/bench/bench_load_tolvane", f, "--iterations", "3"] + fresh))
            add((n, "load new" + tag), loads([new + "/bench/bench_load_tolvane", f, "--iterations", "3"] + fresh))
            add((n, "floor" + tag), loads([new + "/bench/bench_load_floor", f, "--iterations", "3"] + fresh))
    print("round", r + 1, "done", file=sys.stderr)
m = lambda n, k: statistics.median(T[(n, k)])
print("medians of %d interleaved rounds, ms; ratios old -> new" % rounds)
print("%-26s %22s %26s %26s %14s" % ("file", "info/stb", "load/floor (kept)", "load/floor (fresh)", "png ms"))
for n in names:
    print("%-26s %8.3f -> %-8.3f     %8.3f -> %-8.3f     %8.3f -> %-8.3f   %5.0f -> %-5.0f" % (n,
        m(n, "info old") / m(n, "stb"), m(n, "info new") / m(n, "stb"),
        m(n, "load old") / m(n, "floor"), m(n, "load new") / m(n, "floor"),
        m(n, "load old fresh") / m(n, "floor fresh"), m(n, "load new fresh") / m(n, "floor fresh"),
        m(n, "png old"), m(n, "png new")))
print()
for n in names:
    print("%-26s info %6.1f -> %6.1f  stb %6.1f  load %6.1f -> %6.1f floor %6.1f  fresh %6.1f -> %6.1f floor %6.1f" % (n,
        m(n, "info old"), m(n, "info new"), m(n, "stb"), m(n, "load old"), m(n, "load new"), m(n, "floor"),
        m(n, "load old fresh"), m(n, "load new fresh"), m(n, "floor fresh")))
