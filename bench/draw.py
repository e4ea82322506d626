#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""draw.py NUMBERS.json FIGURE: the benchmark's MB/s as bars, one panel for
each data file and mode (each with its own scale from zero, as they differ
a hundredfold), one bar for each program, the whiskers spanning the slowest
and the fastest round. The numbers are the table's, as bench/render.py passes
them."""

import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

numbers = json.load(open(sys.argv[1]))
programs, rows = numbers["programs"], numbers["rows"]
key = {"limit": "limit", "zlib in 16 KiB pieces": "pieces", "brelt": "file"}
colours = dict(zip(programs, plt.get_cmap("tab10").colors))
matplotlib.rcParams.update({"font.size": 9, "svg.hashsalt": "brelt", "svg.fonttype": "none"})
data = list(dict.fromkeys(r["name"] for r in rows))
fig, axes = plt.subplots(2, len(data), figsize=(3 * len(data), 6.5), squeeze=False)
for row, mode in enumerate(("compress", "decompress")):
    for col, name in enumerate(data):
        ax = axes[row][col]
        r = next(r for r in rows if r["name"] == name and r["mode"] == mode)
        shown = [p for p in programs if key.get(p, p) in r["mbs"]]
        for x, p in enumerate(shown):
            k = key.get(p, p)
            slow, fast = r["lo_hi"][k]
            ax.bar(x, r["mbs"][k], 0.8, color=colours[p], label=p,
                   yerr=[[r["mbs"][k] - slow], [fast - r["mbs"][k]]], capsize=2,
                   error_kw={"elinewidth": 0.8})
            # The value above the fastest round's whisker, where nothing covers it.
            ax.annotate(f"{r['mbs'][k]:.0f}", (x, fast), xytext=(0, 2),
                        textcoords="offset points", ha="center", fontsize=7)
        ax.set_xticks([])
        ax.set_ylim(bottom=0, top=ax.get_ylim()[1] * 1.08)
        ax.set_title(f"{name}, {mode}")
        ax.grid(axis="y", linewidth=0.3)
        ax.set_axisbelow(True)
        if col == 0:
            ax.set_ylabel("MB/s of uncompressed data")
handles = {}
for ax in axes.flat:
    for h, label in zip(*ax.get_legend_handles_labels()):
        handles.setdefault(label, h)
fig.legend([handles[p] for p in programs if p in handles], [p for p in programs if p in handles],
           loc="upper center", ncol=len(handles), frameon=False, fontsize=9)
fig.tight_layout(rect=(0, 0, 1, 0.94))
fig.savefig(sys.argv[2], metadata={"Date": None})
