"""Whole processes, as a user runs them: `tolvane convert FILE out.png` next to
ImageMagick's `convert FILE[0] out.png` (`-depth 8` for a 16-bit file, as
tolvane writes 8 bits; its resource limits lifted), and `tolvane info FILE`
next to one process of stb_image decoding the file. Every contender on every file, round
after round (interleaved, so that the machine's other load falls on all
alike; the two short processes three times the rounds); medians of wall
time, and the peak resident memory of each process (the kernel's maxrss of
the child). Then the PNG files: their sizes, pngcheck,
and whether they read back exactly as the picture (Pillow's reading of the
PNG against `tolvane convert FILE out.ppm|pgm`). Nothing is asserted: a missed
target is printed as MISSED.

  whole_process.py SCRATCH ROUNDS TOLVANE STB_DRIVER MAGICK NAME...
SCRATCH holds NAME.psd; MAGICK is ImageMagick's convert, or "" when missing.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

MiB = 1048576.0


def run(argv, stdout=subprocess.DEVNULL):
    """Wall seconds, peak resident bytes and exit status of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    err = child.stderr.read().decode(errors="replace").strip()
    child.stderr.close()
    return seconds, usage.ru_maxrss * 1024, child.returncode, err


def psd_header(path):
    """(width, height, depth, colour mode) from the file header."""
    with open(path, "rb") as f:
        h = f.read(26)
    return (int.from_bytes(h[18:22], "big"), int.from_bytes(h[14:18], "big"),
            int.from_bytes(h[22:24], "big"), int.from_bytes(h[24:26], "big"))


def kept_channel_bytes(path):
    """For RGB and CMYK: the stored bytes of the channels before the last,
    which the class keeps as they are stored until the last channel comes."""
    w, h, depth, mode = psd_header(path)
    if mode not in (3, 4):
        return 0
    before = 2 if mode == 3 else 3
    with open(path, "rb") as f:
        f.seek(26)
        for _ in range(3):   # colour mode data, image resources, layers
            f.seek(int.from_bytes(f.read(4), "big"), 1)
        if int.from_bytes(f.read(2), "big") == 0:
            return before * h * w * depth // 8
        table = f.read(2 * before * h)
    return sum(int.from_bytes(table[i:i + 2], "big") for i in range(0, len(table), 2))


def design_blocks(path):
    """The large blocks of the design for this file: the superclass's picture
    (3 bytes a pixel for RGB and CMYK, else 1) and, for RGB and CMYK, the
    channels before the last as stored."""
    w, h, _, mode = psd_header(path)
    if mode in (3, 4):
        return 3 * w * h + kept_channel_bytes(path)
    return w * h


def read_back(png, reference):
    """Whether Pillow reads the PNG as exactly the pixels of the PPM/PGM."""
    try:
        from PIL import Image
    except ImportError:
        return None
    with Image.open(png) as a, Image.open(reference) as b:
        return a.mode == b.mode and a.size == b.size and a.tobytes() == b.tobytes()


def magick_png(magick, psd, png):
    """ImageMagick's PNG of the file, like tolvane's at 8 bits a sample."""
    depth = ["-depth", "8"] if psd_header(psd)[2] == 16 else []
    return [magick, psd + "[0]"] + depth + [png]


def lift_magick_limits(folder):
    """Debian's policy for ImageMagick refuses pictures as large as 8192 x 8192;
    a policy of our own, found first, lets it read every benchmark picture."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "policy.xml"), "w") as f:
        f.write("<policymap>\n" + "".join(
            '  <policy domain="resource" name="%s" value="%s"/>\n' % limit for limit in (
                ("memory", "8GiB"), ("map", "8GiB"), ("area", "1GP"), ("disk", "16GiB"),
                ("width", "64KP"), ("height", "64KP"))) + "</policymap>\n")
    os.environ.setdefault("MAGICK_CONFIGURE_PATH", folder)


def main():
    scratch, rounds, tolvane, stb, magick = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    names = sys.argv[6:]
    out = os.path.join(scratch, "whole")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    if magick:
        lift_magick_limits(os.path.join(scratch, "magick-policy"))
    contenders = {
        "tolvane convert": lambda f, n: [tolvane, "convert", f, os.path.join(out, n + ".tolvane.png")],
        "magick convert": (lambda f, n: magick_png(magick, f, os.path.join(out, n + ".magick.png"))) if magick else None,
        "tolvane info": lambda f, n: [tolvane, "info", f],
        "stb load": lambda f, n: [stb, f, "--once"],
    }
    contenders = {k: v for k, v in contenders.items() if v}
    times = {(n, c): [] for n in names for c in contenders}
    peaks = {(n, c): [] for n in names for c in contenders}
    failed = {}
    # The two short processes spread widely from run to run here (30 to 150 ms
    # for the same file), so they take three times the rounds.
    short = ("tolvane info", "stb load")
    for r in range(3 * rounds):
        for n in names:
            f = os.path.join(scratch, n + ".psd")
            for c, argv in contenders.items():
                if (n, c) in failed or (r >= rounds and c not in short):
                    continue
                seconds, peak, code, err = run(argv(f, n))
                if code != 0:
                    failed[(n, c)] = err.splitlines()[-1] if err else "exit %d" % code
                    continue
                times[(n, c)].append(seconds)
                peaks[(n, c)].append(peak)
        if r < rounds or r + 1 == 3 * rounds:
            print("whole-process round %d done" % (r + 1), flush=True)

    def med(n, c, table=times):
        v = table.get((n, c))
        return statistics.median(v) if v else None

    def cell(v, fmt="%8.1f"):
        return fmt % v if v is not None else "     n/a"

    def verdict(ok):
        return "met" if ok else "MISSED"

    print()
    print("== Whole processes: medians of %d interleaved rounds (info and stb: %d), milliseconds; peak RSS (maxrss) "
          "in MiB" % (rounds, 3 * rounds))
    print("   tolvane convert FILE out.png | %s FILE[0] out.png | tolvane info FILE | stb: one stbi_load process"
          % (os.path.basename(magick) if magick else "ImageMagick (not installed)"))
    print("%-22s %9s %9s %7s %9s %9s %7s   %8s %8s %8s %8s" % (
        "file", "t.convert", "magick", "ratio", "t.info", "stb", "ratio", "RSS t.cv", "RSS mgk", "RSS t.in", "RSS stb"))
    for n in names:
        tc, mc, ti, sl = (med(n, c) for c in ("tolvane convert", "magick convert", "tolvane info", "stb load"))
        rss = [med(n, c, peaks) for c in ("tolvane convert", "magick convert", "tolvane info", "stb load")]
        print("%-22s %9s %9s %7s %9s %9s %7s   %8s %8s %8s %8s" % (
            n, cell(tc and tc * 1000), cell(mc and mc * 1000), cell(tc / mc if tc and mc else None, "%7.3f"),
            cell(ti and ti * 1000), cell(sl and sl * 1000), cell(ti / sl if ti and sl else None, "%7.3f"),
            *(cell(v and v / MiB) for v in rss)))
    for (n, c), why in sorted(failed.items()):
        print("   %s failed on %s: %s" % (c, n, why[:120]))

    print()
    print("== The PNG files: size and time against ImageMagick's, pngcheck, read back exactly (Pillow against "
          "tolvane's PPM/PGM)")
    pngcheck = shutil.which("pngcheck")
    sizes = {}
    for n in names:
        f = os.path.join(scratch, n + ".psd")
        mine = os.path.join(out, n + ".tolvane.png")
        theirs = os.path.join(out, n + ".magick.png")
        if not os.path.exists(mine):
            print("%-22s no PNG written" % n)
            continue
        size = os.path.getsize(mine)
        other = os.path.getsize(theirs) if os.path.exists(theirs) else None
        sizes[n] = (size, other)
        check = "n/a"
        if pngcheck:
            said = subprocess.run([pngcheck, mine], capture_output=True, text=True)
            check = "valid" if said.returncode == 0 and "warning" not in (said.stdout + said.stderr).lower() else "INVALID"
        _, _, _, mode = psd_header(f)
        reference = os.path.join(out, n + (".ppm" if mode in (3, 4) else ".pgm"))
        same = None
        if run([tolvane, "convert", f, reference])[2] == 0:
            same = read_back(mine, reference)
            os.remove(reference)
        tc, mc = med(n, "tolvane convert"), med(n, "magick convert")
        print("%-26s tolvane %7.2f MiB %7.0f ms  magick %9s %7s ms  size ratio %6s  time ratio %6s  pngcheck %-7s  "
              "reads back %s" % (
                  n, size / MiB, tc * 1000 if tc else float("nan"), "%.2f MiB" % (other / MiB) if other else "n/a",
                  "%.0f" % (mc * 1000) if mc else "n/a", "%.3f" % (size / other) if other else "n/a",
                  "%.3f" % (tc / mc) if tc and mc else "n/a", check,
                  {True: "exactly", False: "DIFFERENTLY", None: "n/a (no Pillow)"}[same]))

    print()
    print("== Targets of the whole processes (printed, not asserted)")
    # The PNG no larger than ImageMagick's, in a small fraction of its time.
    for n in names:
        tc, mc = med(n, "tolvane convert"), med(n, "magick convert")
        if tc and mc:
            print("   %-26s PNG convert at most 0.08 x ImageMagick's time: %.3f: %s" % (
                n, tc / mc, verdict(tc / mc <= 0.08)))
        if n in sizes and sizes[n][1]:
            ratio = sizes[n][0] / sizes[n][1]
            print("   %-26s PNG at most 1.00 x ImageMagick's size: %.3f: %s" % (n, ratio, verdict(ratio <= 1.00)))
    for n in names:
        if not n.startswith("rgb"):
            continue
        ti, sl = med(n, "tolvane info"), med(n, "stb load")
        # Short runs cost the unpack more than they cost stb's.
        limit = 0.8 if "noisy" in n else 0.6
        if ti and sl:
            print("   %-22s info at most %.1f x stb_image's process: %.3f: %s" % (
                n, limit, ti / sl, verdict(ti / sl <= limit)))
    for n in names:
        limit = design_blocks(os.path.join(scratch, n + ".psd")) + 16 * MiB
        for c in ("tolvane info", "tolvane convert"):
            p = med(n, c, peaks)
            if p:
                print("   %-22s %-15s peak RSS at most the design's picture blocks + 16 MiB (%.1f MiB): %.1f MiB: %s" % (
                    n, c, limit / MiB, p / MiB, verdict(p <= limit)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
