#!/usr/bin/python3
"""The gdk-pixbuf module beside the programs users would otherwise reach for.

    bench/pixbuf_compare.py LOADERS_CACHE FILE.psd...
    ROUNDS=5 bench/pixbuf_compare.py ...   # the whole loads: medians of 5 interleaved rounds

For each file, one run of each, whole processes, side by side:
  - thumbnails of 256: gdk-pixbuf-thumbnailer -s 256 against ImageMagick's
    convert f.psd[0] -thumbnail 256x256 (time and peak memory);
  - a whole load: gdk-pixbuf's new_from_file through the module against Qt's
    QImage(file) with kimageformats' PSD reader (QT_QPA_PLATFORM=offscreen),
    each in a python3 of its own: the load's own time, and the process's;
  - the size query, gdk_pixbuf_get_file_info.
Needs Debian's python3 with python3-gi and python3-pyqt5, kimageformat-plugins
and imagemagick. The machine may be busy: these are single runs.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

GDK_LOAD = """
import sys, time, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
start = time.perf_counter()
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
print(time.perf_counter() - start, p.get_width(), p.get_height())
"""
QT_LOAD = """
import sys, time
from PyQt5.QtGui import QImage
start = time.perf_counter()
image = QImage(sys.argv[1])
print(time.perf_counter() - start, image.width(), image.height())
"""
GDK_INFO = """
import sys, time, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
start = time.perf_counter()
info = GdkPixbuf.Pixbuf.get_file_info(sys.argv[1])
print(time.perf_counter() - start, info[1], info[2])
"""


def measured(args, env):
    """Wall time, peak resident memory (MiB) and standard output of one process, run under a fresh
    parent so that the peak is its own."""
    probe = (
        "import resource, subprocess, sys, time\n"
        "s = time.perf_counter()\n"
        "d = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
        "w = time.perf_counter() - s\n"
        "if d.returncode: sys.exit(d.stderr)\n"
        "print(w, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024, d.stdout.strip())\n"
    )
    done = subprocess.run([sys.executable, "-c", probe, *args], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"  {os.path.basename(args[0])} failed: {done.stderr.strip().splitlines()[0]}")
        return None
    fields = done.stdout.split()
    return float(fields[0]), float(fields[1]), fields[2:]


def cells(result, width):
    """A run's seconds and MiB, or a gap where it failed."""
    return f"{result[0]:{width}.3f} {result[1]:6.0f}" if result else f"{'failed':>{width}} {'':6}"


def main():
    cache, files = sys.argv[1], sys.argv[2:]
    gdk_env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache)
    qt_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    out = tempfile.mkdtemp()
    print("thumbnail -s 256: gdk-pixbuf-thumbnailer vs convert f.psd[0] -thumbnail 256x256 (one run each)")
    print(f"{'picture':28} {'thumbnailer s':>13} {'MiB':>6} {'convert s':>10} {'MiB':>6}")
    for f in files:
        name = os.path.basename(f)
        ours = measured(["gdk-pixbuf-thumbnailer", "-s", "256", f, f"{out}/t1.png"], gdk_env)
        theirs = measured(["convert", f"{f}[0]", "-thumbnail", "256x256", f"{out}/t2.png"], os.environ)
        print(f"{name:28} {cells(ours, 13)} {cells(theirs, 10)}")
    print()
    rounds = int(os.environ.get("ROUNDS", "1"))
    print(f"whole load: gdk-pixbuf new_from_file vs Qt QImage(file), python3 each ({rounds} round(s), interleaved;"
          " medians)")
    print(f"{'picture':28} {'gdk load s':>10} {'process s':>9} {'MiB':>6} {'Qt load s':>10} {'process s':>9} {'MiB':>6}"
          f" {'ratio':>6}")
    for f in files:
        name = os.path.basename(f)
        runs = []
        for _ in range(rounds):
            runs.append((measured([sys.executable, "-c", GDK_LOAD, f], gdk_env),
                         measured([sys.executable, "-c", QT_LOAD, f], qt_env)))
        if not all(ours and theirs for ours, theirs in runs):
            continue
        g, q = runs[0][0][2], runs[0][1][2]
        if q[1:] != g[1:]:
            print(f"{name}: the sizes differ: gdk-pixbuf {g[1:]}, Qt {q[1:]}")
        def median(side, field):
            return statistics.median(float(run[side][2][0]) if field == 3 else run[side][field] for run in runs)
        gl, gw, gm = median(0, 3), median(0, 0), median(0, 1)
        ql, qw, qm = median(1, 3), median(1, 0), median(1, 1)
        print(f"{name:28} {gl:10.3f} {gw:9.3f} {gm:6.0f} {ql:10.3f} {qw:9.3f} {qm:6.0f} {gl / ql:6.2f}")
    print()
    print("size query: gdk_pixbuf_get_file_info (one run each)")
    for f in files:
        result = measured([sys.executable, "-c", GDK_INFO, f], gdk_env)
        if not result:
            continue
        w, _, info = result
        print(f"{os.path.basename(f):28} {float(info[0]) * 1000:8.2f} ms ({info[1]} x {info[2]}), process {w:.3f} s")


if __name__ == "__main__":
    main()
