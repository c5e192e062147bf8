"""Reads what scripts/bench.sh collected and prints the figures next to the
targets. Nothing here is asserted: a missed target is printed as MISSED.

  report.py [--loads-only] RESULTS_DIR MICRO_JSON NAME...
RESULTS_DIR holds NAME.DRIVER files (the drivers' output lines) and NAME.psd
sizes in NAME.size.
"""
import json
import os
import statistics
import sys

DRIVERS = ["tolvane", "stb", "floor", "pillow", "magick"]
MiB = 1048576.0


def read_driver(path):
    out = {"times": [], "user": [], "sys": [], "faults": [], "crc": None, "bpp": None,
           "unsupported": None, "form": None}
    if not os.path.exists(path):
        return out
    for line in open(path):
        words = line.split()
        if not words:
            continue
        if words[0] == "time":
            out["times"].append(float(words[1]))
            fields = dict(zip(words[2::2], words[3::2]))
            if "user" in fields:
                out["user"].append(float(fields["user"]))
                out["sys"].append(float(fields["sys"]))
                out["faults"].append(int(fields["faults"]))
        elif words[0] == "picture":
            out["bpp"], out["crc"] = int(words[3]), words[5]
        elif words[0] == "form":
            out["form"] = line.strip()[len("form "):]
        elif words[0] == "unsupported":
            out["unsupported"] = line.strip()[len("unsupported "):]
        elif words[0] == "memory":
            out["memory"] = dict(zip(words[1::2], map(int, words[2::2])))
        elif words[:2] == ["exec", "peak"]:
            out["exec_peak"] = int(words[2])
        elif words[0] == "floor":
            out["file_bytes"], out["picture_bytes"] = int(words[2]), int(words[4])
    return out


def median_ms(d):
    return statistics.median(d["times"]) * 1000 if d["times"] else None


def fmt_ms(v):
    return "%8.1f" % v if v is not None else "     n/a"


def verdict(ok):
    return "met" if ok else "MISSED"


def forms_table(results, forms, names):
    """Whole loads with each form of the row loops forced: medians, each
    form's gain over the one before it, and whether every form delivered the
    same picture."""
    print("   medians of every load, ms (gain over the form before); pictures alike: the same checksum")
    print(("   %-26s" + " %16s" * len(forms) + "  %s") % (("file",) + tuple(forms) + ("pictures alike",)))
    for name in names:
        d = {f: read_driver(os.path.join(results, name + ".tolvane-" + f)) for f in forms}
        cells, before = [], None
        for f in forms:
            m = median_ms(d[f])
            if m is None:
                cells.append("%16s" % "n/a")
                continue
            gain = " (%+4.0f%%)" % (100 * (before / m - 1)) if before else ""
            cells.append("%16s" % ("%.1f%s" % (m, gain)))
            before = m
        crcs = {d[f]["crc"] for f in forms}
        print("   %-26s %s  %s" % (name, " ".join(cells), "yes" if len(crcs) == 1 and None not in crcs else "NO"))
    return 0


def main():
    args = sys.argv[1:]
    if args[0] == "--forms":
        split = args.index("--")
        return forms_table(args[1], args[2:split], args[split + 1:])
    if args[0] == "--micro-only":
        return micro_table(args[1])
    loads_only = args[0] == "--loads-only"
    if loads_only:
        args = args[1:]
    results, micro_json, names = args[0], args[1], args[2:]
    drivers = ["tolvane", "stb", "floor"] if loads_only else DRIVERS
    fresh = results.rstrip("/").endswith("-fresh")
    print("== Loads in one process (%s): median of every load, milliseconds (loads per driver in brackets)"
          % ("fresh memory every load" if fresh else "memory kept between loads"))
    print("   tolvane: NewDTObjectA .. DisposeDTObject through datatypes on the stand-in")
    print("   stb:     stbi_load .. stbi_image_free (stb hands out RGBA)")
    print("   floor:   the file once through the packet stream + one copy of the picture")
    if not loads_only:
        print("   pillow:  Image.open().load() in one Python process")
        print("   magick:  one ImageMagick process a load, FILE[0] to null: (includes its start-up)")
    # Which memory each driver ran on, as it said.
    for drv in ("tolvane", "stb", "floor"):
        forms = {read_driver(os.path.join(results, n + "." + drv))["form"] for n in names} - {None}
        for f in sorted(forms):
            print("   memory of %-7s %s" % (drv + ":", f))
    print()
    header = ("%-22s %7s" + " %12s" * len(drivers) + "  %s") % (
        ("file", "MiB") + tuple(drivers) + ("picture agrees",))
    print(header)
    rows = {}
    for name in names:
        d = {drv: read_driver(os.path.join(results, name + "." + drv)) for drv in DRIVERS}
        rows[name] = d
        size = int(open(os.path.join(results, name + ".size")).read()) / MiB
        cells = []
        for drv in drivers:
            m = median_ms(d[drv])
            cells.append("%8s (%2d)" % ("%.1f" % m if m is not None else "n/a", len(d[drv]["times"])))
        # Compare checksums where the layouts are the superclass's.
        ref = d["tolvane"]
        agree = []
        for drv in drivers[1:]:
            o = d[drv]
            if drv == "floor":
                continue
            if o["crc"] and ref["crc"] and o["bpp"] == ref["bpp"]:
                agree.append("%s %s" % (drv, "yes" if o["crc"] == ref["crc"] else "NO"))
        print("%-22s %7.1f %s  %s" % (name, size, " ".join(cells), ", ".join(agree) or "-"))
    unsupported = [(n, drv, rows[n][drv]["unsupported"]) for n in names for drv in drivers
                   if rows[n][drv]["unsupported"]]
    for n, drv, why in unsupported:
        print("   %s does not read %s: %s" % (drv, n, why[:100]))
    print()

    print("== Where the time went: medians of CPU time of all threads, user + system (ms),")
    print("   and minor page faults a load (4 KiB each; the kernel's share is mostly these)")
    print("%-22s %26s %26s %26s" % ("file", "tolvane", "stb", "floor"))
    for name in names:
        cells = []
        for drv in ("tolvane", "stb", "floor"):
            d = rows[name][drv]
            if d["user"]:
                cells.append("%7.1f + %6.1f, %6d pf" % (statistics.median(d["user"]) * 1000,
                                                       statistics.median(d["sys"]) * 1000,
                                                       int(statistics.median(d["faults"]))))
            else:
                cells.append("n/a")
        print("%-22s %26s %26s %26s" % (name, *cells))
    if fresh:
        print("   (every large block a new mapping: a fault each 4 KiB page on first touch; tolvane's design has the")
        print("   superclass's picture and, for RGB and CMYK, the channels before the last as stored; the floor the picture)")
    else:
        print("   (few faults: every driver's large blocks are memory kept since the previous load)")
    print()

    print("== Ratios and targets (%s; stb on the same memory as tolvane)" % ("fresh memory" if fresh else "memory kept"))
    print("%-22s %14s %16s %8s" % ("file", "tolvane/stb", "tolvane/floor", "<= 2"))
    for name in names:
        d = rows[name]
        t, s, f = median_ms(d["tolvane"]), median_ms(d["stb"]), median_ms(d["floor"])
        r1 = "%14.3f" % (t / s) if t and s else "%14s" % "stb n/a"
        r2 = "%16.3f %8s" % (t / f, verdict(t / f <= 2.0)) if t and f else "%16s %8s" % ("n/a", "-")
        print("%-22s %s %s" % (name, r1, r2))
    for name in names:
        d = rows[name]
        t, f = median_ms(d["tolvane"]), median_ms(d["floor"])
        if t and f:
            print("   target %s load at most 2 x the floor, %s: %.3f: %s" % (
                name, "fresh memory" if fresh else "memory kept", t / f, verdict(t / f <= 2.0)))
    print()

    if loads_only:
        return 0

    print("== Memory of one load in a fresh process (Linux VmHWM after the load minus VmRSS before it,")
    print("   the peak reset with /proc/self/clear_refs), beyond the superclass's own picture;")
    print("   exec peak: the highest of the system's own AllocVec and pool memory during the load")
    print("%-22s %12s %18s %14s %18s" % ("file", "picture MiB", "tolvane beyond", "exec peak", "stb beyond"))
    for name in names:
        mt = rows[name]["tolvane"].get("memory")
        ep = rows[name]["tolvane"].get("exec_peak")
        ms = rows[name]["stb"].get("memory")
        print("%-22s %12s %18s %14s %18s" % (
            name,
            "%.1f" % (mt["picture"] / MiB) if mt else "n/a",
            "%.2f MiB" % (mt["beyond"] / MiB) if mt else "n/a",
            "%.2f MiB" % (ep / MiB) if ep is not None else "n/a",
            "%.2f MiB" % (ms["beyond"] / MiB) if ms else "n/a"))
    for name in names:
        if name.startswith("gray8_8192"):
            mt = rows[name]["tolvane"].get("memory")
            if mt:
                print("   target %s: at most the picture + 1 MiB: %.2f MiB beyond (RSS): %s" % (
                    name, mt["beyond"] / MiB, verdict(mt["beyond"] <= MiB)))
            ep = rows[name]["tolvane"].get("exec_peak")
            if ep is not None:
                print("   target %s by exec peak: %.2f MiB: %s" % (name, ep / MiB, verdict(ep <= MiB)))
    print()

    return micro_table(micro_json)


def micro_table(micro_json):
    print("== Micro-benchmarks: throughput, median of the repetitions (1 GB/s = 10^9 bytes/s)")
    print("   RowLoops: the row loops alone on rows in memory; InterleavedStrips: the same rows, every channel's,")
    print("   made into RGB strips as RGB and CMYK loads make them; DecodeChannelRows: one channel's rows read")
    print("   through the packet stream (its file system handler is a second thread); samples written a second")
    try:
        loaded = json.load(open(micro_json))
        micro = loaded["benchmarks"]
        in_use = loaded.get("context", {}).get("row_loops", "")
        table = loaded.get("context", {}).get("row_loops_forms", "").split()
    except (OSError, ValueError, KeyError):
        micro, in_use, table = [], "", []
    # The medians where Google Benchmark repeated, else the single runs.
    medians = [b for b in micro if b.get("aggregate_name") == "median"]
    chosen = medians or [b for b in micro if b.get("run_type", "iteration") == "iteration"]
    scale = {"us": 1.0, "ms": 1e3, "ns": 1e-3, "s": 1e6}
    # Benchmarks of the row loops are named kind/case/form: one row a
    # benchmark, one column a form, each form's gain over the one before it.
    by_form, forms, plain = {}, [], []
    for b in chosen:
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        parts = name.split("/")
        if name.startswith(("BM_RowLoops/", "BM_InterleavedStrips/", "BM_DecodeChannelRows/")) and len(parts) == 3:
            by_form.setdefault("/".join(parts[:2]), {})[parts[2]] = b.get("bytes_per_second", 0)
            if parts[2] not in forms:
                forms.append(parts[2])
        else:
            plain.append(b)
    # In the table's order, and each kind's cases by name: the repetitions
    # ran in random order.
    forms.sort(key=lambda f: table.index(f) if f in table else len(table))
    kinds = ["BM_RowLoops", "BM_InterleavedStrips", "BM_DecodeChannelRows"]
    by_form = dict(sorted(by_form.items(), key=lambda kv: (kinds.index(kv[0].split("/")[0]), kv[0])))
    if by_form:
        print("   %-50s %s" % ("GB/s by form of the row loops (gain over the form before)",
                               "".join("%16s" % f for f in forms)))
        for name, rates in by_form.items():
            cells, before = "", None
            for f in forms:
                rate = rates.get(f)
                if rate is None:
                    cells += "%16s" % "-"
                    continue
                gain = " (%+4.0f%%)" % (100 * (rate / before - 1)) if before else ""
                cells += "%16s" % ("%.2f%s" % (rate / 1e9, gain))
                before = rate
            print("   %-50s %s" % (name, cells))
    for b in plain:
        name = b.get("run_name", b["name"])
        print("   %-50s %9.2f GB/s %12.1f us/iteration" % (
            name, b.get("bytes_per_second", 0) / 1e9, b["real_time"] * scale.get(b.get("time_unit"), 1)))
    # The loads of RGB and CMYK make each strip from every channel's rows
    # (InterleavedStrips); one channel at a stride is DecodeChannelRows' way.
    # The targets hold for the form that a load uses here.
    targets = [("BM_DecodeChannelRows/packbits_stride1", "PackBits rows at stride 1 through the stream", 1e9),
               ("BM_InterleavedStrips/packbits_rgb", "PackBits row loops of RGB strips (stride 3)", 3e9),
               ("BM_InterleavedStrips/packbits_cmyk", "PackBits row loops of CMYK strips (stride 4)", 3e9),
               ("BM_InterleavedStrips/noisy_packbits_rgb", "PackBits row loops of RGB strips, noisy picture", 3e9),
               ("BM_InterleavedStrips/noisy_packbits_cmyk", "PackBits row loops of CMYK strips, noisy picture", 3e9),
               ("BM_RowLoops/packbits_stride3", "PackBits row loop, one channel at stride 3", 3e9),
               ("BM_RowLoops/packbits_stride4", "PackBits row loop, one channel at stride 4", 3e9),
               ("BM_RowLoops/noisy_packbits_stride3", "PackBits row loop, one channel at stride 3, noisy picture", 3e9),
               ("BM_RowLoops/noisy_packbits_stride4", "PackBits row loop, one channel at stride 4, noisy picture", 3e9),
               ("BM_RowLoops/raw_stride3", "raw row loop at stride 3", 4e9)]
    for name, what, floor in targets:
        bps = by_form.get(name, {}).get(in_use)
        if bps is not None:
            print("   target %s at least %.0f GB/s of samples (%s): %.2f GB/s: %s" % (
                what, floor / 1e9, in_use, bps / 1e9, verdict(bps >= floor)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
