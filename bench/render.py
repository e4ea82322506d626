#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""render.py --results RESULTS.json --table PAGE.md --figure PICTURE.svg:
the performance page and its picture, from what bench/measure.py measured.
The picture needs matplotlib (Debian's python3-matplotlib), under this
Python or Debian's; without it the page is written without the picture."""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KB_PER_MB = 1e6 / 1024  # GNU time's KiB in MB


def draw(results, figure):
    """The picture, by bench/draw.py; False where no Python has matplotlib."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode == 0:
            subprocess.run([python, os.path.join(HERE, "draw.py"), results, figure], check=True)
            return True
    print("render.py: no picture, as no Python here has matplotlib (python3-matplotlib)",
          file=sys.stderr)
    return False


def against(row, name):
    """brelt against a tool, from brelt's time over the tool's, in the one
    form a reader cannot take the wrong way round: so many times as fast,
    or taking so many times as long; a tie where the rounds do not agree
    which is faster."""
    if name not in row["versus"]:
        return "–"
    median = row["versus"][name]
    low, high = row["versus_range"][name]
    said = f"{1 / median:.2f}× as fast" if median < 1 else f"takes {median:.2f}× as long"
    return f"tie ({said})" if low <= 1 <= high else said


def versus_reference(row, key):
    """A ratio to zlib in one call, and whether the rounds put it on both
    sides of 1."""
    ratio = row["ratio"][key]
    low, high = row["ratio_range"][key]
    tie = " (tie)" if low <= 1 <= high else ""
    return f"{ratio:.3f}{tie}"


def cpu_against(row, key):
    """brelt's CPU time over key's (the limit's one call, or a tool's), the
    median of the rounds' ratios, marked a tie where they lie on both sides
    of 1; "–" where key was not timed."""
    if key not in row.get("cpu_versus", {}):
        return "–"
    ratio = row["cpu_versus"][key]
    low, high = row["cpu_versus_range"][key]
    return f"{ratio:.3f}" + (" (tie)" if low <= 1 <= high else "")


def goals(res, rows):
    """The page's goals for brelt -d, each with what was measured and
    whether it is met."""
    pigz = "pigz -p 1"
    out = []
    decode = [r for r in rows if r["mode"] == "decompress"]
    if decode and all(pigz in r.get("cpu_versus", {}) for r in decode):
        worst = max(decode, key=lambda r: r["cpu_versus"][pigz])
        ratio = worst["cpu_versus"][pigz]
        out.append(f"at most 1.00× the CPU time of `pigz -dz -p 1` on every data file:"
                   f" {'met' if ratio <= 1 else '**missed**'}, at most {ratio:.3f}×"
                   f" ({worst['name']})")
    for r in decode:
        if r["name"] == "random" and "limit" in r.get("cpu_versus", {}):
            ratio = r["cpu_versus"]["limit"]
            out.append(f"below one zlib inflate call's CPU time on random data:"
                       f" {'met' if ratio < 1 else '**missed**'}, {ratio:.3f}×")
    startup = res["startup"]
    starts = [n for n in ("brelt", "brelt -d") if n in startup]
    if starts:
        ratio = max(startup[n] for n in starts) / startup["true"]
        out.append(f"start-up at most 1.45× `true`'s: {'met' if ratio <= 1.45 else '**missed**'},"
                   f" {ratio:.3f}× at most ({', '.join(starts)})")
    if "brelt, static" in startup:
        ratio = startup["brelt, static"] / startup["true"]
        out.append(f"start-up of the static program at most 1.20× `true`'s:"
                   f" {'met' if ratio <= 1.20 else '**missed**'}, {ratio:.3f}×")
    peak = max((kib["brelt"] for _, kib in res["memory"] if "brelt" in kib), default=None)
    if peak is not None:
        out.append(f"peak resident size at most 2 MiB: {'met' if peak <= 2048 else '**missed**'},"
                   f" at most {peak / 1024:.2f} MiB")
    return [f"- {g}" for g in out]


def system(res):
    """The system the run was in, naming Debian unstable as such."""
    name = res.get("system", "")
    if name.endswith("/sid"):
        name += " (Debian unstable)"
    return name


def zlib_rs(res, rows):
    """The section that puts brelt -d on zlib-rs beside brelt -d on zlib's
    inflate and pigz -dz -p 1, with the aims for it; or says why it was not
    measured."""
    rs = res.get("zlib_rs", {"missing": "this run's results predate the zlib-rs build"})
    out = ["## brelt -d on zlib's inflate and on zlib-rs", ""]
    if rs["missing"]:
        return out + [
            f"brelt -d on zlib-rs (`-DBRELT_INFLATE=zlib-rs`) was not measured in this run:"
            f" {rs['missing']}. The bench builds and measures it where cargo and Debian"
            " unstable's Rust crates are (`-DBRELT_BENCH_ZLIB_RS=AUTO`, the default; ON"
            " insists, OFF leaves it out).", ""]
    decode = [r for r in rows if r["mode"] == "decompress" and "zlib-rs" in r["cpu_s"]]
    ir = {c["name"]: c for c in res["instructions"] if c["mode"] == "decompress"}
    startup, small, stripped = res["startup"], rs["small_files"], rs["stripped"]
    pigz = "pigz -dz -p 1"
    out += [
        f"brelt built with `-DBRELT_INFLATE=zlib-rs` decodes with zlib-rs's inflate"
        f" (Debian's librust-libz-rs-sys-dev {rs['version']}, built by cargo into the program),"
        " and still compresses with zlib's deflate. Here its `-d` is measured beside"
        f" brelt -d on zlib's inflate and `{pigz}`, in the same rounds and spawns, on"
        f" {res['machine']}, in {system(res)}. CPU time is user and system, of the whole"
        " process, from a file to /dev/null, the median round; the ratio is zlib-rs's"
        " over zlib's inflate's within a round, the median over the rounds, *(tie)* where the"
        " rounds lie on both sides of 1."
        + (" Instructions are callgrind's, on the first 2 MB of each data file."
           if any("zlib-rs" in c for c in ir.values()) else "")
        + " Small files are the 1,500 of the section below, compressed by brelt"
        " and each decoded by a process of its own. *static* is each program linked"
        " statically, as the release programs are; sizes are of the programs stripped, in"
        " bytes.",
        "",
        f"| measure | zlib's inflate | zlib-rs | {pigz} | zlib-rs / zlib |",
        "|---|---:|---:|---:|---:|",
    ]

    def cell(value, form):
        return "–" if value is None else form.format(value)

    def row(label, zlib, rs_, peer, form, ratio=None, diff=""):
        if ratio is None:
            ratio = f"{rs_ / zlib:.3f}" if zlib and rs_ is not None else "–"
        if diff and zlib is not None and rs_ is not None:
            ratio += f" ({rs_ - zlib:+,.0f} {diff})"
        out.append(f"| {label} | {cell(zlib, form)} | {cell(rs_, form)} | {cell(peer, form)}"
                   f" | {ratio} |")

    for r in decode:
        median = r["zlib_rs_versus"]["file"]
        low, high = r["zlib_rs_versus_range"]["file"]
        row(f"CPU time, {r['name']}", r["cpu_s"]["file"], r["cpu_s"]["zlib-rs"],
            r["cpu_s"].get("pigz -p 1"), "{:.3f} s",
            f"{median:.3f}" + (" (tie)" if low <= 1 <= high else ""))
    for name, c in ir.items():
        if "zlib-rs" in c:
            row(f"instructions, {name}", c["brelt"], c["zlib-rs"], c.get("pigz -p 1"), "{:,}")
    for kind in ("", ", static"):
        row(f"small files, a file{kind}", small.get(f"brelt -d{kind}"),
            small.get(f"brelt -d, zlib-rs{kind}"), small.get(pigz) if not kind else None,
            "{:.0f} µs", diff="µs")
    for kind in ("", ", static"):
        row(f"start-up{kind}", startup.get(f"brelt -d{kind}"),
            startup.get(f"brelt -d, zlib-rs{kind}"), startup.get(pigz) if not kind else None,
            "{:.0f} µs", diff="µs")
    for kind in ("", ", static"):
        row(f"stripped size{kind}", stripped.get(f"brelt -d{kind}"),
            stripped.get(f"brelt -d, zlib-rs{kind}"), stripped.get(pigz) if not kind else None,
            "{:,}", diff="bytes")
    peers = dict(res["memory"])
    for what, kib in rs["memory"]:
        for kind in ("", ", static"):
            row(f"peak resident size{kind}, {what}", kib.get(f"brelt -d{kind}"),
                kib.get(f"brelt -d, zlib-rs{kind}"),
                peers.get(what, {}).get("pigz -p 1") if not kind else None, "{:,} KiB",
                diff="KiB")

    aims = []
    for kind in ("", ", static"):
        zlib, other = startup.get(f"brelt -d{kind}"), startup.get(f"brelt -d, zlib-rs{kind}")
        if zlib and other:
            aims.append(f"start-up{kind} at most 30 µs over zlib's inflate's:"
                        f" {'met' if other - zlib <= 30 else '**missed**'},"
                        f" {other - zlib:+.0f} µs")
    for kind in ("", ", static"):
        zlib, other = stripped.get(f"brelt -d{kind}"), stripped.get(f"brelt -d, zlib-rs{kind}")
        if zlib and other:
            aims.append(f"stripped size{kind} at most 150 KB (150,000 bytes) over zlib's"
                        f" inflate's: {'met' if other - zlib <= 150_000 else '**missed**'},"
                        f" {other - zlib:+,} bytes")
    peak = max((kib[n] for _, kib in rs["memory"] for n in kib if "zlib-rs" in n), default=None)
    if peak is not None:
        aims.append(f"peak resident size under 2 MiB, dynamic and static:"
                    f" {'met' if peak < 2048 else '**missed**'}, at most {peak / 1024:.2f} MiB")
    return out + ["", "The aims for zlib-rs:", ""] + [f"- {a}" for a in aims] + [""]


def speed_text(res, rows):
    """The README's summary of the page: brelt and pigz -p 1's MB/s, and
    the figures of the goals, as one paragraph and one table."""
    mbs = {(r["name"], r["mode"]): r for r in rows}
    names = list(dict.fromkeys(r["name"] for r in rows))
    out = [f"Measured on {res['date']} on {res['machine']}"
           + (f", in {system(res)}" if res.get("system") else "")
           + ": files to /dev/null, MB/s of the uncompressed data (more is faster).", "",
           "| data | compress: brelt | pigz -p 1 | decompress: brelt | pigz -p 1 |",
           "|---|---:|---:|---:|---:|"]
    for name in names:
        cells = []
        for mode in ("compress", "decompress"):
            r = mbs.get((name, mode))
            for key in ("file", "pigz -p 1"):
                cells.append(f"{r['mbs'][key]:.1f}" if r and key in r["mbs"] else "–")
        out.append(f"| {name} | " + " | ".join(cells) + " |")
    said = []
    for mode, doing, tool in (("compress", "compressing", "pigz -z -p 1"),
                              ("decompress", "decompressing", "pigz -dz -p 1")):
        of = [f"{name}, {against(mbs[(name, mode)], 'pigz -p 1')}" for name in names
              if (name, mode) in mbs]
        said.append(f"{doing}, brelt against `{tool}`: " + "; ".join(of))
    out += ["", said[0][0].upper() + said[0][1:] + "; " + said[1] + "."]
    peak = max((kib["brelt"] for _, kib in res["memory"] if "brelt" in kib), default=None)
    startup = res["startup"]
    tail = []
    if peak is not None:
        tail.append(f"It holds at most {peak / 1024:.2f} MiB however much data goes through")
    if "brelt" in startup:
        tail.append(f"starts in {startup['brelt'] / startup['true']:.2f}× the time of `true`"
                    + (f" (the static program in {startup['brelt, static'] / startup['true']:.2f}×)"
                       if "brelt, static" in startup else ""))
    if tail:
        out += ["", ", and ".join(tail) + "."]
    rs = res.get("zlib_rs", {})
    decode = [r for r in rows
              if r["mode"] == "decompress" and "file" in r.get("zlib_rs_versus", {})]
    if decode and not rs.get("missing"):
        ratios = [r["zlib_rs_versus"]["file"] for r in decode]
        more = startup.get("brelt -d, zlib-rs", 0) - startup.get("brelt -d", 0)
        grown = rs["stripped"].get("brelt -d, zlib-rs", 0) - rs["stripped"].get("brelt -d", 0)
        out += ["", f"Built to decode with zlib-rs (`-DBRELT_INFLATE=zlib-rs`), brelt -d takes"
                f" {min(ratios):.2f} to {max(ratios):.2f} of the CPU time it takes on zlib's"
                f" inflate, starts {abs(more):.0f} µs {'later' if more >= 0 else 'sooner'},"
                f" and is {abs(grown):,} bytes {'larger' if grown >= 0 else 'smaller'},"
                " stripped."]
    elif rs.get("missing"):
        out += ["", f"brelt -d on zlib-rs (`-DBRELT_INFLATE=zlib-rs`) was not measured in this"
                f" run: {rs['missing']}."]
    return "\n".join(out) + "\n"


def write_between(path, name, text):
    """text in place of what lies between path's "<!-- begin NAME" and
    "<!-- end NAME -->" lines; False where it has no such lines."""
    with open(path, encoding="utf-8") as f:
        page = f.read()
    begin = page.find(f"<!-- begin {name}")
    end = page.find(f"<!-- end {name} -->")
    if begin < 0 or end < begin:
        return False
    begin = page.index("\n", begin) + 1
    with open(path, "w", encoding="utf-8") as f:
        f.write(page[:begin] + text + page[end:])
    return True


def shown_command(cmd):
    words = []
    for i, word in enumerate(cmd):
        if i == 1 and word.endswith(".py"):
            word = os.path.relpath(word, os.path.dirname(HERE))
        elif i == 0:
            word = os.path.basename(word)
        words.append(word)
    return "`" + " ".join(words) + "`"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--results", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--figure", required=True)
    ap.add_argument("--readme", help="the README, whose summary of the page to write")
    args = ap.parse_args()
    with open(args.results) as f:
        res = json.load(f)
    progs = [p for p in res["programs"] if not p["skipped"]]
    peers = [p for p in res["programs"] if p["name"] != "brelt"]
    live = [p for p in peers if not p["skipped"]]
    rows = res["rows"]
    drawn = draw(os.path.abspath(args.results), os.path.abspath(args.figure))

    out = [
        "# brelt's speed and memory",
        "",
        f"Measured on {res['date']} on {res['machine']}"
        + (f", in {system(res)}" if res.get("system") else "") + ", with"
        f" `cmake --workflow --preset bench` ({res['rounds']} rounds or more"
        + (f", pinned to processors {res['cpus']}" if res.get("cpus") else "")
        + "), and written by"
        " `cmake --build build/bench --target performance-page`. Speeds are in MB/s:"
        " millions (10^6) of bytes of the uncompressed data a second, from the median round;"
        " sizes are in MB, 10^6 bytes.",
        "",
    ]
    if drawn:
        out += [
            f"![brelt and the tools users run instead: MB/s for each data file, compressing"
            f" and decompressing]({os.path.basename(args.figure)})",
            "",
            "Above, each bar is a program's MB/s from a file to /dev/null, on a log scale so"
            " that random data, zeros and text fit one picture; the whiskers reach from the"
            " slowest round to the fastest. Below, each bar is the time a tool takes over"
            " brelt's, labelled with it: above 1 the tool is slower. pigz as typed"
            " compresses faster than the rest because it uses every core it is given against"
            " their one; decompressing, it decodes on one core, and its threads for reading,"
            " writing and checking cost it more than they give.",
            "",
        ]

    decode = [r for r in rows if r["mode"] == "decompress"]
    ir = {c["name"]: c for c in res["instructions"] if c["mode"] == "decompress"}
    if decode:
        out += [
            "## Decompressing, against one inflate call and pigz -dz -p 1",
            "",
            "brelt -d's CPU time (user and system, of its whole process: start, reads, writes"
            " and exit) over that of one zlib `inflate` call over the whole stream in memory"
            " (its thread alone), and over that of `pigz -dz -p 1`'s whole process, each the"
            " median over the rounds of the ratio within a round; *(tie)* marks one whose"
            " rounds lie on both sides of 1. Beside them, callgrind's instructions on the"
            " first 2 MB of each data file, which do not move with the machine's load. Below 1,"
            " brelt takes less.",
            "",
            "| data | CPU time × one inflate call's | CPU time × pigz -dz -p 1's"
            " | instructions × one inflate call's | instructions × pigz -dz -p 1's |",
            "|---|---:|---:|---:|---:|",
        ]
        for r in decode:
            c = ir.get(r["name"])
            by_call = f"{c['brelt'] / c['limit']:.3f}" if c else "–"
            by_pigz = f"{c['brelt'] / c['pigz -p 1']:.3f}" if c and "pigz -p 1" in c else "–"
            out.append(f"| {r['name']} | {cpu_against(r, 'limit')} | {cpu_against(r, 'pigz -p 1')}"
                       f" | {by_call} | {by_pigz} |")
        if not ir and res.get("uncounted"):
            out += ["", f"No instructions were counted in this run: {res['uncounted']}."]
        out += ["", "The goals:", ""] + goals(res, rows) + [""]
    out += zlib_rs(res, rows)

    out += [
        "## Beside the tools users run instead",
        "",
        "Each tool runs from a file to /dev/null, in the same rounds as brelt, in a shuffled"
        " order. The second table says how brelt does against each tool, from the median over"
        " the rounds of brelt's time over the tool's: so many times as fast, or taking so many"
        " times as long. It is a **tie** when the slowest and the fastest rounds disagree on"
        " which of the two is faster: such a difference is the machine's, not the program's.",
        "",
        "| data | mode | " + " | ".join(p["name"] for p in progs) + " |",
        "|---|---|" + "---:|" * len(progs),
    ]
    for r in rows:
        cells = []
        for p in progs:
            key = "file" if p["name"] == "brelt" else p["name"]
            cells.append(f"{r['mbs'][key]:.1f}" if key in r["mbs"] else "–")
        out.append(f"| {r['name']} | {r['mode']} | " + " | ".join(cells) + " |")
    out += ["", "| data | mode | " + " | ".join(f"brelt against {p['name']}" for p in live)
            + " |",
            "|---|---|" + "---:|" * len(live)]
    for r in rows:
        out.append(f"| {r['name']} | {r['mode']} | "
                   + " | ".join(against(r, p["name"]) for p in live) + " |")
    out += ["", "The tools:", ""]
    for p in peers:
        cmds = shown_command(p["compress"])
        if p["decompress"]:
            cmds += " and " + shown_command(p["decompress"])
        state = f"skipped: {p['skipped']}" if p["skipped"] else p["version"]
        note = f", {p['note']}" if p["note"] else ""
        out.append(f"- {p['name']}: {cmds}{note} ({state})")
    failed = [(p, k.split(), v) for p in peers for k, v in p["failed"].items()]
    if failed:
        out += ["", "Not timed, as their output was wrong:", ""]
        out += [f"- {p['name']} on {k[0]} ({k[1]}): {v}" for p, k, v in failed]

    out += [
        "",
        "## Beside zlib itself",
        "",
        "*zlib in one call* is one `deflate(..., Z_FINISH)` over the whole file in memory at"
        " the default level, or one `inflate` into a buffer of the whole size"
        " (bench/limit.cpp, timed by Google Benchmark): the library's own speed, with no"
        " streams and no pieces. *zlib in 16 KiB pieces* is the same work in memory, 16384"
        " bytes in and out at a time, as brelt must do it. brelt runs as a whole process, from"
        " a file to /dev/null, and between two pipes (`cat file | brelt | cat > /dev/null`)."
        " *reading alone* is `dd bs=16384` reading the input to /dev/null: the kernel's share"
        " of brelt's time. Each ratio is a time over zlib in one call's in the same round, the"
        " median over the rounds: 1.30 takes 1.30× as long as the one call, 0.95 takes 0.95"
        " of its time; *(tie)* marks one whose rounds lie on both sides of 1.",
        "",
        "| data | mode | rounds | zlib in one call, MB/s | in 16 KiB pieces, time ×"
        " | brelt, MB/s | brelt, time × | brelt between pipes, MB/s | between pipes, time ×"
        " | reading alone, time × |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        out.append(f"| {r['name']} | {r['mode']} | {r['rounds']} | {r['mbs']['limit']:.1f}"
                   f" | {versus_reference(r, 'pieces')} | {r['mbs']['file']:.1f}"
                   f" | {versus_reference(r, 'file')} | {r['mbs']['pipe']:.1f}"
                   f" | {versus_reference(r, 'pipe')} | {r['ratio']['read']:.3f} |")
    ahead = [r for r in rows if r["ratio_range"]["pieces"][1] < 1]
    level = [r for r in rows if r["ratio"]["pieces"] < 1 and r not in ahead]
    if level:
        which = "; ".join(f"{r['name']}, {r['mode']}ing" for r in level)
        out += ["", f"Where zlib in 16 KiB pieces comes out below 1 but as a tie ({which}),"
                " the pieces cost nothing the rounds can tell apart from the machine's noise."]
    if ahead:
        which = "; ".join(f"{r['name']}, {r['mode']}ing" for r in ahead)
        out += ["", f"Where zlib in 16 KiB pieces beats zlib in one call in every round ({which}),"
                " it is because the pieces' 16 KiB buffers stay in the processor's cache, while"
                " the one call reads and writes its whole input and output, tens of MB, through"
                " memory: where the data hardly compress, or decompress by plain copying,"
                " moving the bytes is most of the work."]
    out += ["", "The data, made when the benchmark runs:", ""]
    out += [f"- {name}: {what}" for name, what in res["files"].items()]

    counted = res["instructions"]
    unconfined = res.get("counted_unconfined", False)
    if not counted and res.get("uncounted"):
        out += ["", "## Instructions", "",
                f"Not counted in this run: {res['uncounted']}."
                + ("" if unconfined else " brelt confines itself with Landlock before it reads;"
                   " a valgrind that passes Landlock's calls on to the kernel (Debian unstable's"
                   " does) is held by it too, and callgrind cannot open its output file at"
                   " exit.")]
    if counted:
        out += ["", "## Instructions", "",
                "callgrind's count of instructions on the first 2 MB of each data file,"
                " decompressing, and of the text and code files, compressing: for zlib in one"
                " call and in 16 KiB pieces, only inside the calls; for brelt and pigz -p 1,"
                " the whole process from start to exit. Unlike times, these do not move with"
                " the machine's load."
                + (" brelt's counts are of the same sources built without its confinement"
                   " (`BRELT_UNCONFINED`), which would keep callgrind from writing its counts"
                   " at exit; its times, sizes and all else are of the confined program."
                   if unconfined else ""), "",
                "| data | mode | zlib in one call | zlib in 16 KiB pieces | brelt | pigz -p 1"
                " | brelt's count × one call's |",
                "|---|---|---:|---:|---:|---:|---:|"]
        out += [f"| {c['name']} | {c['mode']} | {c['limit']:,} | {c['pieces']:,} | {c['brelt']:,}"
                f" | {format(c['pigz -p 1'], ',') if 'pigz -p 1' in c else '–'}"
                f" | {c['brelt'] / c['limit']:.3f} |" for c in counted]

    out += ["", "## Peak resident size", "",
            "GNU time's peak resident size of the whole process, in MB, standard input a file"
            " and standard output /dev/null: what brelt holds does not grow with the data.", "",
            "| run | " + " | ".join(p["name"] for p in progs) + " |",
            "|---|" + "---:|" * len(progs)]
    for what, kib in res["memory"]:
        out.append(f"| {what} | " + " | ".join(
            f"{kib[p['name']] / KB_PER_MB:.1f}" if p["name"] in kib else "–" for p in progs) + " |")

    startup = res["startup"]
    out += ["", "## Start-up", "",
            "Empty input to /dev/null, compressing, and for each `-d` the 8-byte stream of no"
            f" data; each program spawned and waited for {res.get('spawns', 300)} times, in a"
            " shuffled order each time"
            + (f", and the median of {res['startup_repeats']} such runs' medians"
               if res.get("startup_repeats", 1) > 1 else "") + ".", "",
            "| program | median | time × `true`'s |", "|---|---:|---:|"]
    out += [f"| {name} | {us:.0f} µs | {us / startup['true']:.3f} |"
            for name, us in startup.items()]
    if "brelt, static" in startup:
        out += ["", "*brelt, static* is the same sources linked statically, as the release"
                " programs are (README, *The release programs*): no loader, and no library to"
                " map."]
    if res.get("before"):
        out += ["", f"*brelt {res['before']}* and its static twin are that release, built from"
                " its commit as the two above are and spawned in the same rounds: start-up"
                " before and after, side by side."]

    small = res.get("small_files")
    if small:
        rounds = res["rounds"]
        out += ["", "## Small files", "",
                f"1,500 files of 200 B to 4 KB, cut from the text and code data, each"
                f" compressed by a process of its own from the file to /dev/null, one after"
                f" the other, as a script does it; {rounds} rounds, the tools taking turns in a"
                f" shuffled order. The time is a file's, from the median round; the ratio is"
                f" the tool's time over brelt's in the same round, the median over the rounds,"
                f" a tie where the rounds lie on both sides of 1. Python's zlib is left out: at"
                f" its start-up, its 1,500 processes would take minutes a round.", "",
                "| program | a file | time × brelt's |", "|---|---:|---:|"]
        for name, row in small.items():
            median, low, high = row["versus"]
            tie = " (tie)" if low <= 1 <= high and name != "brelt" else ""
            out.append(f"| {name} | {row['us']:.0f} µs | {median:.2f}{tie} |")

    size = res.get("sizes")
    if size:
        out += ["", "## Sizes", "",
                "Bytes of each program; the dynamic one also maps the libraries it loads, as"
                " they are on this machine.", "", "| file | bytes |", "|---|---:|"]
        out += [f"| {name} | {n:,} |" for name, n in size.items()]

    out += ["", "## Failures", "",
            "How each tool ends where brelt reports a failure: its exit status, and whether a"
            " script can tell from it that something went wrong. *not reported* is a failure"
            " that exits 0, so a script would carry on as if the output were good; for gzip"
            " data, a 0 is a zlib decoder that decoded gzip instead. Data after the stream is"
            " the one case where brelt reports success by design: it decodes the first stream,"
            " writes its data and exits 0, and ignores the rest, of which it may have read up to"
            " a piece (README, *In scripts*).", "",
            "| case | " + " | ".join(p["name"] for p in progs) + " |",
            "|---|" + "---|" * len(progs)]
    for label, row in res["faults"].items():
        trailing = label.startswith("data after the stream")
        verdict = []
        for p in progs:
            if p["name"] not in row:
                verdict.append("–")
                continue
            status, reported, said = row[p["name"]]
            if trailing:
                said_ = ", with a warning" if said else ""
                verdict.append(f"{status}{said_}" + (", by design" if p["name"] == "brelt" else ""))
            else:
                verdict.append(f"{status}, reported" if reported else f"{status}, **not reported**")
        out.append(f"| {label} | " + " | ".join(verdict) + " |")
    out.append("")
    with open(args.table, "w") as f:
        f.write("\n".join(out))
    if args.readme and not write_between(args.readme, "speed", speed_text(res, rows)):
        sys.exit(f"render.py: {args.readme} has no \"<!-- begin speed\" ... \"<!-- end speed -->\""
                 " lines, between which its summary of the page goes")


if __name__ == "__main__":
    main()
