#!/usr/bin/env python3
"""Draws the streaming benchmark's charts from its JSON with gnuplot.

    bench_charts.py RESULTS.json OUT_DIR

Writes into OUT_DIR:
  bench-cpu.png          CPU per period, driver beside bare host, per case
  bench-missed.png       missed periods per run, driver beside bare host, per case
  bench-jitter-2ms.png   the jitter distribution at 2 ms buffers, per format

Bars are the medians of a case's runs, the whiskers the lowest and highest run.
"""
import json
import os
import subprocess
import sys
import tempfile

DRIVER_COLOUR = "#1f5fa8"
BARE_COLOUR = "#e08a1e"


def spread(values):
    """Median, lowest and highest of a list of numbers (None when empty)."""
    v = sorted(values)
    if not v:
        return None
    mid = len(v) // 2
    median = v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2
    return median, v[0], v[-1]


def by_format(cases):
    """The cases grouped by format, in the order they were measured."""
    groups = {}
    for c in cases:
        groups.setdefault(c["format"], []).append(c)
    return groups


def per_run(case, side, figure):
    values = []
    for pair in case["pairs"]:
        v = figure(pair[side])
        if v is not None:
            values.append(v)
    return spread(values)


def cpu(run):
    return run.get("cpu_us_per_period")


def missed(run):
    return run["missed_periods"]["total"]


def bar_data(path, cases, figure):
    """One line per case: slot, label, driver median/low/high, bare median/low/high."""
    with open(path, "w") as f:
        for i, c in enumerate(cases):
            d = per_run(c, "driver", figure) or ("NaN",) * 3
            r = per_run(c, "reference", figure) or ("NaN",) * 3
            f.write("%d \"%d\" %s %s\n" % (i, c["buffer_ms"], " ".join(map(str, d)), " ".join(map(str, r))))


def bar_chart(work, groups, figure, name, title, ylabel, out, whole_numbers):
    """A panel per format, a pair of bars (driver, bare host) per buffer length."""
    width = 340 * len(groups)
    lines = [
        "reset",
        "set terminal pngcairo size %d,520 font 'DejaVu Sans,11'" % width,
        "set output '%s'" % out,
        "set multiplot layout 1,%d title '%s' font ',14'" % (len(groups), title),
        "set style fill solid 0.85 border -1",
        "set boxwidth 0.36",
        "set grid ytics",
        "set xlabel 'buffer length (ms)'",
        "set key top left",
        "set yrange [0:*]",
        "set offsets 0.6, 0.6, 0, 0",
        "set errorbars 1.5",
    ]
    if whole_numbers:
        lines.append("set ytics 1 format '%.0f'")
    first = True
    for fmt, cases in groups.items():
        dat = os.path.join(work, "%s-%s.dat" % (name, fmt))
        bar_data(dat, cases, figure)
        lines.append("set title '%s'" % fmt)
        if whole_numbers:
            # The counts are small: the totals of all runs, written out.
            totals = [sum(figure(p[side]) for c in cases for p in c["pairs"]) for side in ("driver", "reference")]
            lines.append("set label 1 'all runs: driver %d, bare host %d' at graph 0.5, graph 0.5 center"
                         % tuple(totals))
            lines.append("set yrange [0:%s]" % ("1" if max(totals) == 0 else "1<*"))
        lines.append("set ylabel '%s'" % (ylabel if first else ""))
        if not first:
            lines.append("unset key")
        lines.append(
            "plot '{d}' using ($1-0.19):3:xtic(2) with boxes lc rgb '{dc}' title 'driver', "
            "'' using ($1-0.19):3:4:5 with yerrorbars lc rgb 'black' pt -1 notitle, "
            "'' using ($1+0.19):6 with boxes lc rgb '{bc}' title 'bare host', "
            "'' using ($1+0.19):6:7:8 with yerrorbars lc rgb 'black' pt -1 notitle".format(
                d=dat, dc=DRIVER_COLOUR, bc=BARE_COLOUR))
        first = False
    lines.append("unset multiplot")
    return lines


def jitter_chart(work, cases, out):
    """A panel per format at 2 ms: the share of periods whose jitter exceeds x."""
    two = [c for c in cases if c["buffer_ms"] == 2 and c.get("jitter_distribution_us")]
    if not two:
        return []
    lines = [
        "reset",
        "set terminal pngcairo size %d,520 font 'DejaVu Sans,11'" % (340 * len(two)),
        "set output '%s'" % out,
        "set multiplot layout 1,%d title 'Jitter at 2 ms buffers: share of periods whose |interval - period| "
        "exceeds x (all runs of a case pooled)' font ',14'" % len(two),
        "set logscale xy",
        "set grid xtics ytics mxtics",
        "set xlabel 'jitter (us)'",
        "set format y '10^{%L}'",
        "set yrange [1e-4:1]",
        "set key bottom left",
    ]
    first = True
    for c in two:
        dist = c["jitter_distribution_us"]
        paths = {}
        for side in ("driver", "reference"):
            paths[side] = os.path.join(work, "jitter-%s-%s.dat" % (c["format"], side))
            with open(paths[side], "w") as f:
                for q, us in zip(dist["quantiles"], dist[side]):
                    if q < 1 and us > 0:
                        f.write("%g %g\n" % (us, 1 - q))
        lines.append("set title '%s'" % c["format"])
        lines.append("set ylabel '%s'" % ("share of periods" if first else ""))
        if not first:
            lines.append("unset key")
        lines.append(
            "plot '{d}' using 1:2 with lines lw 2.5 lc rgb '{dc}' title 'driver', "
            "'{r}' using 1:2 with lines lw 2.5 dt 2 lc rgb '{bc}' title 'bare host'".format(
                d=paths["driver"], r=paths["reference"], dc=DRIVER_COLOUR, bc=BARE_COLOUR))
        first = False
    lines.append("unset multiplot")
    return lines


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench_charts.py RESULTS.json OUT_DIR")
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    cases = [c for c in doc.get("cases", []) if c.get("pairs")]
    if not cases:
        sys.exit("bench_charts.py: %s has no cases with runs" % sys.argv[1])
    out_dir = sys.argv[2]
    groups = by_format(cases)
    runs = max(len(c["pairs"]) for c in cases)
    with tempfile.TemporaryDirectory() as work:
        script = []
        script += bar_chart(work, groups, cpu, "cpu",
                            "Streaming thread CPU per period (median of %d runs; whiskers: lowest and highest run)" % runs,
                            "CPU per period (us)", os.path.join(out_dir, "bench-cpu.png"), False)
        script += bar_chart(work, groups, missed, "missed",
                            "Missed periods per run (median of %d runs; whiskers: lowest and highest run)" % runs,
                            "missed periods per run", os.path.join(out_dir, "bench-missed.png"), True)
        script += jitter_chart(work, cases, os.path.join(out_dir, "bench-jitter-2ms.png"))
        gp = os.path.join(work, "charts.gp")
        with open(gp, "w") as f:
            f.write("\n".join(script) + "\n")
        subprocess.run(["gnuplot", gp], check=True)


if __name__ == "__main__":
    main()
