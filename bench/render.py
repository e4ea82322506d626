#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""render.py --results RESULTS.json --table PAGE.md --figure PICTURE.svg:
the performance page and its picture, from what bench/measure.py measured.
The picture needs matplotlib (Debian's python3-matplotlib); without it the
page is written without the picture."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))


def draw(figure, rows, progs):
    """The picture, by bench/draw.py under a Python that has matplotlib;
    False if none has."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode == 0:
            break
    else:
        print("render.py: no picture, as no Python here has matplotlib (python3-matplotlib)",
              file=sys.stderr)
        return False
    names = ["limit", "zlib in 16 KiB pieces"] + [p.name for p in progs if not p.skipped]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"programs": names, "rows": rows}, f)
    subprocess.run([python, os.path.join(HERE, "draw.py"), f.name, figure], check=True)
    os.remove(f.name)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--results", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--figure", required=True)
    args = ap.parse_args()
    with open(args.results) as f:
        res = json.load(f)
    progs = [SimpleNamespace(**p) for p in res["programs"]]
    peers = [p for p in progs if p.name != "brelt"]
    rows = res["rows"]

    figure = os.path.abspath(args.figure)
    drawn = draw(figure, rows, progs)

    shown = [p for p in progs if not p.skipped]
    out = [
        "# brelt's speed and memory",
        "",
        f"Measured on {res['date']} on {res['machine']}, by `cmake --workflow --preset bench`"
        f" ({res['rounds']} rounds or more).",
        "",
    ]
    if drawn:
        out += [f"![MB/s of each program on each data file and mode]({os.path.basename(figure)})",
                "",
                "MB/s of the uncompressed data, median over the rounds; the whiskers span the"
                " slowest and the fastest round. brelt is timed from a file to /dev/null, as the"
                " other tools are.",
                ""]
    out += [
        "The limit is one `deflate(..., Z_FINISH)` call over the whole file in memory at the"
        " default level, or one `inflate` call into a buffer of the full size (bench/limit.cpp),"
        " as Google Benchmark times it. *zlib in 16 KiB pieces* is the same work done by zlib in"
        " memory 16384 bytes in and out at a time, as brelt must do it: its ratio to the limit"
        " is what zlib's streaming itself costs. brelt is timed as a whole process: from a file"
        " to /dev/null (*file*), and between two pipes, `cat file | brelt | cat > /dev/null`"
        " (*pipe*). *read* is `dd bs=16384` reading brelt's input to /dev/null, as a ratio to"
        " the limit: the part of brelt's time that is the kernel's copy of its input. *pipe"
        " floor* is the input and the output each moved through a pipe by `cat` alone: what the"
        " pipes themselves cost on this machine.",
        "",
        "Each round runs the limit, brelt both ways, the floors and every other tool, in a"
        " shuffled order, so that each ratio is of times taken moments apart; a ratio is the"
        " median over the rounds of a program's time over the limit's in the same round, and"
        " its spread is (max - min) / median of those ratios. MB/s is of the uncompressed size,"
        " from median times.",
        "",
        "| data | mode | rounds | limit MB/s | limit spread | zlib in 16 KiB pieces, ratio"
        " | read, ratio | file MB/s | file ratio | spread | pipe MB/s | pipe ratio | spread"
        " | pipe floor MB/s |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        out.append(f"| {r['name']} | {r['mode']} | {r['rounds']} | {r['mbs']['limit']:.1f} |"
                   f" {r['limit_spread']:.0f}% | {r['ratio']['pieces']:.3f} |"
                   f" {r['ratio']['read']:.3f} | {r['mbs']['file']:.1f} |"
                   f" **{r['ratio']['file']:.3f}** | {r['spread']['file']:.0f}% |"
                   f" {r['mbs']['pipe']:.1f} | {r['ratio']['pipe']:.3f} |"
                   f" {r['spread']['pipe']:.0f}% | {r['mbs']['floor']:.1f} |")
    out += ["", "The data, made when the benchmark runs:", ""]
    out += [f"- {name}: {what}" for name, what in res["files"].items()]

    out += ["", "## Beside the tools users would run instead", "",
            "Each tool from a file to /dev/null, in the same rounds as brelt and the limit."
            " A cell is MB/s, then the ratio of the tool's time to the limit's (spread in"
            " brackets); *brelt / tool* is the median ratio of brelt's time to the tool's in the"
            " same round, below 1 where brelt is faster. The tools:", ""]
    def shown_command(cmd):
        return "`" + " ".join(os.path.relpath(c, os.path.dirname(HERE)) if i == 1 and c.endswith(".py")
                              else os.path.basename(c) if i == 0 else c
                              for i, c in enumerate(cmd)) + "`"

    for p in peers:
        cmds = shown_command(p.compress)
        if p.decompress:
            cmds += " and " + shown_command(p.decompress)
        state = f"skipped: {p.skipped}" if p.skipped else p.version
        note = f", {p.note}" if p.note else ""
        out.append(f"- {p.name}: {cmds}{note} ({state})")
    failed = [(p, k.split(), v) for p in peers for k, v in p.failed.items()]
    if failed:
        out += ["", "Not timed, as their output was wrong:", ""]
        out += [f"- {p.name} on {k[0]} ({k[1]}): {v}" for p, k, v in failed]
    live = [p for p in peers if not p.skipped]
    out += ["", "| data | mode | brelt | " + " | ".join(p.name for p in live) + " | "
            + " | ".join(f"brelt / {p.name}" for p in live) + " |",
            "|---|---|" + "---:|" * (1 + 2 * len(live))]
    for r in rows:
        cells = [cell(r, "file")] + [cell(r, p.name) for p in live]
        cells += [f"{r['versus'][p.name]:.3f}" if p.name in r["versus"] else "–" for p in live]
        out.append(f"| {r['name']} | {r['mode']} | " + " | ".join(cells) + " |")

    counted = res["instructions"]
    if counted:
        out += ["", "## Instructions", "",
                "callgrind's count of instructions on the first 2 MB of the text and code files:"
                " for the limit and for zlib in 16 KiB pieces, only inside the one call; for brelt,"
                " its whole process from start to exit. Unlike times, these do not move with the"
                " machine's load.", "",
                "| data | mode | limit | zlib in 16 KiB pieces | brelt | brelt / limit |",
                "|---|---|---:|---:|---:|---:|"]
        out += [f"| {n} | {m} | {a:,} | {b:,} | {c:,} | **{c / a:.3f}** |"
                for n, m, a, b, c in counted]
    out += ["", "## Peak resident size", "",
            "GNU time's %M for the whole process, standard input a file and standard output"
            " /dev/null, in KiB.", "",
            "| run | " + " | ".join(p.name for p in shown) + " |",
            "|---|" + "---:|" * len(shown)]
    for what, kib in res["memory"]:
        out.append(f"| {what} | " + " | ".join(str(kib.get(p.name, "–")) for p in shown) + " |")
    startup = res["startup"]
    out += ["", "## Start-up", "",
            "Empty input to /dev/null, compressing; each program spawned and waited for 300"
            " times, in a shuffled order each time.", "",
            "| program | median | ratio to `true` |", "|---|---:|---:|"]
    out += [f"| {name} | {us:.0f} µs | {us / startup['true']:.3f} |"
            for name, us in startup.items()]
    out += ["", "## Failures", "",
            "How each tool ends on what brelt reports as a failure: its exit status, and whether"
            " that status tells the caller something went wrong. *not reported* is a failure"
            " that exits 0, so a script would carry on as if the output were good; for gzip data,"
            " a 0 is a zlib decoder that decoded gzip instead.", "",
            "| case | " + " | ".join(p.name for p in shown) + " |",
            "|---|" + "---|" * len(shown)]
    for label, row in res["faults"].items():
        verdict = []
        for p in shown:
            if p.name not in row:
                verdict.append("–")
                continue
            status, reported = row[p.name]
            verdict.append(f"{status}, reported" if reported else f"{status}, **not reported**")
        out.append(f"| {label} | " + " | ".join(verdict) + " |")
    out.append("")
    with open(args.table, "w") as f:
        f.write("\n".join(out))



def cell(row, key):
    if key not in row["mbs"]:
        return "–"
    return f"{row['mbs'][key]:.1f} ({row['ratio'][key]:.3f}, {row['spread'][key]:.0f}%)"


if __name__ == "__main__":
    main()
