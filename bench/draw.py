#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""draw.py RESULTS.json FIGURE: the benchmark's picture. Two columns,
compressing and decompressing. Above, one group of bars for each data file
and one bar for each program a user runs, in MB/s on one log scale (the data
differ a hundredfold), the whiskers reaching from the slowest round to the
fastest. Below, each tool's time over brelt's, each bar labelled with it,
so that a difference of a tenth reads as plainly as one of ten times. Each
program has a colour and a hatching of its own; a program with no run in a
mode has no bar there, and the panel says why."""

import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

results = json.load(open(sys.argv[1]))
rows = results["rows"]
programs = [p["name"] for p in results["programs"] if not p["skipped"]]
data = list(dict.fromkeys(r["name"] for r in rows))
key = {"brelt": "file"}
# Told apart by hue (a palette that colour-blind readers can tell apart) and
# by hatching, so that a print in grey tells them apart too; brelt is solid.
colours = ["#0072b2", "#e69f00", "#009e73", "#cc79a7", "#d55e00", "#56b4e9"]
hatches = ["", "//", "..", "xx", "\\\\", "--"]
style = {name: dict(color=c, hatch=h, edgecolor="#303030", linewidth=0.4)
         for name, c, h in zip(programs, colours, hatches)}

matplotlib.rcParams.update({"font.size": 9, "svg.hashsalt": "brelt", "svg.fonttype": "none",
                            "hatch.linewidth": 0.5})
fig, axes = plt.subplots(2, 2, figsize=(11, 7.6), sharey="row",
                         gridspec_kw={"height_ratios": [3, 2]})
machine = results["machine"].split(", zlib")[0]
fig.suptitle(f"brelt and the tools users run instead, from a file to /dev/null\n"
             f"{machine}; {results['date']}", fontsize=10)


def present_in(of_mode, names):
    return [n for n in names if any(key.get(n, n) in r["mbs"] for r in of_mode)]


for column, mode in enumerate(("compress", "decompress")):
    of_mode = [r for r in rows if r["mode"] == mode]
    present = present_in(of_mode, programs)
    missing = [n for n in programs if n not in present]

    ax = axes[0][column]
    width = 0.8 / len(present)
    for i, name in enumerate(present):
        k = key.get(name, name)
        xs, ys, low, high = [], [], [], []
        for x, d in enumerate(data):
            r = next(r for r in of_mode if r["name"] == d)
            if k not in r["mbs"]:
                continue
            slow, fast = r["lo_hi"][k]
            xs.append(x - 0.4 + width * (i + 0.5))
            ys.append(r["mbs"][k])
            low.append(r["mbs"][k] - slow)
            high.append(fast - r["mbs"][k])
        ax.bar(xs, ys, width, label=name, yerr=[low, high], capsize=1.5,
               error_kw={"elinewidth": 0.6, "capthick": 0.6}, **style[name])
    ax.set_yscale("log")
    ax.set_xticks(range(len(data)))
    ax.set_xticklabels(data)
    ax.set_title("compressing" if mode == "compress" else "decompressing")
    ax.grid(axis="y", which="both", linewidth=0.3)
    ax.set_axisbelow(True)
    for name in missing:
        ax.text(0.01, 0.98, f"no bar for {name}, which has no run here", transform=ax.transAxes,
                va="top", fontsize=7.5)

    # Each tool's time over brelt's: 1 / (brelt's over the tool's).
    ax = axes[1][column]
    peers = [n for n in present if n != "brelt"]
    width = 0.8 / max(len(peers), 1)
    for i, name in enumerate(peers):
        xs, ys = [], []
        for x, d in enumerate(data):
            r = next(r for r in of_mode if r["name"] == d)
            if name in r["versus"]:
                xs.append(x - 0.4 + width * (i + 0.5))
                ys.append(1 / r["versus"][name])
        bars = ax.bar(xs, ys, width, **style[name])
        ax.bar_label(bars, labels=[f"{y:.2f}" for y in ys], fontsize=6, padding=1.5,
                     rotation=90)
    ax.axhline(1, color="#303030", linewidth=0.8)
    ax.set_yscale("log")
    ax.set_xticks(range(len(data)))
    ax.set_xticklabels(data)
    ax.grid(axis="y", which="both", linewidth=0.3)
    ax.set_axisbelow(True)
axes[0][0].set_ylabel("MB/s (millions of bytes of data a second),\nlog scale")
axes[1][0].set_ylabel("the tool's time over brelt's,\nlog scale: above 1, brelt is faster")
handles, labels = axes[0][0].get_legend_handles_labels()
fig.legend(handles, labels, loc="lower center", ncol=len(labels), frameon=False)
fig.tight_layout(rect=(0, 0.05, 1, 1))
fig.savefig(sys.argv[2], metadata={"Date": None})
