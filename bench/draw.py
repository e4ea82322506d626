#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""draw.py RESULTS.json FIGURE: the benchmark's picture. Two panels,
compressing and decompressing, one group of bars for each data file and one
bar for each program a user runs, in MB/s on one log scale (the data differ
a hundredfold), the whiskers reaching from the slowest round to the
fastest. A program with no run in a mode has no bar there, and the panel
says why."""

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
# brelt stands out; the others are told apart by shade and hatching.
style = {name: dict(color=c) for name, c in zip(programs, ["#1f4e9c", "#9a9a9a", "#c8c8c8",
                                                           "#6f6f6f", "#e0b050", "#b0c4de"])}

matplotlib.rcParams.update({"font.size": 9, "svg.hashsalt": "brelt", "svg.fonttype": "none"})
fig, axes = plt.subplots(1, 2, figsize=(11, 4.6), sharey=True)
machine = results["machine"].split(", zlib")[0]
fig.suptitle(f"brelt and the tools users run instead, from a file to /dev/null\n"
             f"{machine}; {results['date']}", fontsize=10)
for ax, mode in zip(axes, ("compress", "decompress")):
    of_mode = [r for r in rows if r["mode"] == mode]
    present = [n for n in programs if any(key.get(n, n) in r["mbs"] for r in of_mode)]
    missing = [n for n in programs if n not in present]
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
        why = ", as pigz decodes on one core whatever -p says" if name.startswith("pigz") else ""
        ax.text(0.01, 0.98, f"no bar for {name}{why}", transform=ax.transAxes, va="top",
                fontsize=7.5)
axes[0].set_ylabel("MB/s ($10^6$ bytes of data a second), log scale")
handles, labels = axes[0].get_legend_handles_labels()
fig.legend(handles, labels, loc="lower center", ncol=len(labels), frameon=False)
fig.tight_layout(rect=(0, 0.07, 1, 1))
fig.savefig(sys.argv[2], metadata={"Date": None})
