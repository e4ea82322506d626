#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Measures brelt against zlib's own limit and writes the table.

Times brelt as a whole process on each data file, standard input a file and
standard output /dev/null, and again with both as pipes, alternating each run
with a run of the limit program (one deflate or inflate call in memory), and
reports medians, spreads and the ratio to the limit. Then the peak resident
size for 1 MiB and 1 GiB each way and for a small stream that expands to
1 GiB, and start-up beside that of `true`.
"""

import argparse
import datetime
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time
import zlib

MB = 1_000_000
MiB = 1 << 20
GiB = 1 << 30


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def make_data(work, corpus):
    """The data files, made afresh: name -> (path, what it is)."""
    os.makedirs(work, exist_ok=True)
    files = {}

    names = sorted(os.listdir(corpus)) if os.path.isdir(corpus) else []
    if names:
        sources, what = [os.path.join(corpus, n) for n in names], "the benchmark corpus"
    else:
        base = "/usr/share/common-licenses"
        sources = [os.path.join(base, n) for n in sorted(os.listdir(base))]
        what = f"{base} (the corpus was not there)"
    block = b"".join(open(p, "rb").read() for p in sources)
    text = block * (25 * MB // len(block) + 1)
    path = os.path.join(work, "text")
    open(path, "wb").write(text)
    files["text"] = (path, f"{len(text) / MB:.1f} MB: {what}, concatenated and repeated")

    libs = []
    for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib"):
        if os.path.isdir(d):
            for n in os.listdir(d):
                p = os.path.join(d, n)
                if ".so" in n and os.path.isfile(p) and not os.path.islink(p):
                    libs.append((os.path.getsize(p), p))
    size, lib = max(libs)
    path = os.path.join(work, "code")
    with open(lib, "rb") as f:
        open(path, "wb").write(f.read(32 * MiB))
    files["code"] = (path, f"32 MiB from the start of {lib} ({size / MB:.0f} MB)")

    path = os.path.join(work, "random")
    open(path, "wb").write(random.Random(1).randbytes(32 * MiB))
    files["random"] = (path, "32 MiB of random bytes")

    path = os.path.join(work, "zeros")
    open(path, "wb").write(bytes(64 * MiB))
    files["zeros"] = (path, "64 MiB of zero bytes")
    return files


def compress_file(brelt, src, dst):
    with open(src, "rb") as i, open(dst, "wb") as o:
        subprocess.run([brelt], stdin=i, stdout=o, check=True)


def time_brelt(brelt, args, src, piped):
    """Seconds for one whole run of brelt."""
    if piped:
        # brelt between two pipes, as in `cat src | brelt | cat > /dev/null`.
        cmd = f"cat {src} | {brelt} {' '.join(args)} | cat > /dev/null"
        start = time.perf_counter()
        subprocess.run(cmd, shell=True, check=True)
        return time.perf_counter() - start
    with open(src, "rb") as i:
        start = time.perf_counter()
        subprocess.run([brelt] + args, stdin=i, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def time_limit(limit, mode, src):
    """Seconds for one call of the limit and for the same work in 16 KiB
    pieces in memory, as the limit program measures them."""
    name = os.path.basename(src)
    out = subprocess.run([limit, f"--benchmark_filter=^{mode}(_16k)?/{name}/",
                          "--benchmark_min_time=0.2", "--benchmark_repetitions=1",
                          "--benchmark_format=json", src],
                         check=True, capture_output=True, text=True).stdout
    runs = {b["name"].split("/")[0]: b["real_time"] / 1e3  # the unit is milliseconds
            for b in json.loads(out)["benchmarks"] if b["run_type"] == "iteration"}
    return runs[mode], runs[mode + "_16k"]


def time_floor(cmd):
    """Seconds for a shell command that only moves bytes."""
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True)
    return time.perf_counter() - start


def spread(xs):
    m = statistics.median(xs)
    return (max(xs) - min(xs)) / m * 100 if m else 0


def peak_kib(cmd, src):
    with open(src, "rb") as i, open(os.devnull, "wb") as o:
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdin=i, stdout=o,
                           stderr=subprocess.PIPE, text=True, check=True)
    return int(p.stderr.strip().splitlines()[-1])


def spawn_ns(argv):
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    os.waitpid(pid, 0)
    return time.perf_counter_ns() - start


def instructions(cmd, src, function=None):
    """Instructions callgrind counts for cmd reading src: all of them, or
    only those inside function."""
    toggle = [f"--toggle-collect=*{function}*"] if function else []
    with open(src, "rb") as i:
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                           + toggle + cmd, stdin=i, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
    for line in p.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    raise RuntimeError(f"no instruction count from callgrind for {cmd}")


def machine():
    cpu = "unknown processor"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    zlib_version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "zlib1g"],
                                  capture_output=True, text=True).stdout or "unknown"
    return (f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}, "
            f"zlib {zlib_version} (Debian's zlib1g)")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--brelt", required=True)
    ap.add_argument("--limit", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    brelt, limit, work = os.path.abspath(args.brelt), os.path.abspath(args.limit), args.work

    log("making the data")
    files = make_data(work, args.corpus)
    for name, (path, _) in files.items():
        compress_file(brelt, path, path + ".z")

    rows = []
    for name, (path, what) in files.items():
        for mode in ("compress", "decompress"):
            src = path if mode == "compress" else path + ".z"
            brelt_args = [] if mode == "compress" else ["-d"]
            t = {k: [] for k in ("limit", "pieces", "file", "pipe", "read", "floor")}
            ratio = {"file": [], "pipe": []}
            rounds = args.rounds
            while len(t["limit"]) < rounds:
                limit_s, pieces_s = time_limit(limit, mode, path)
                t["limit"].append(limit_s)
                t["pieces"].append(pieces_s)
                for how in ("file", "pipe"):
                    t[how].append(time_brelt(brelt, brelt_args, src, how == "pipe"))
                    ratio[how].append(t[how][-1] / limit_s)
                # What reading the input in 16 KiB pieces costs by itself, and
                # what the two pipes cost with cat alone on each end.
                t["read"].append(time_floor(f"dd if={src} of=/dev/null bs=16384 status=none"))
                t["floor"].append(time_floor(f"cat {path} | cat > /dev/null; "
                                             f"cat {path}.z | cat > /dev/null"))
                # Quick runs are noisier: give them more rounds, up to 3 times.
                rounds = min(3 * args.rounds, max(args.rounds, round(8 / limit_s)))
            size = os.path.getsize(path)
            med = {k: statistics.median(v) for k, v in t.items()}
            rows.append(dict(name=name, mode=mode, rounds=rounds,
                             limit=size / med["limit"] / MB, limit_spread=spread(t["limit"]),
                             pieces=med["pieces"] / med["limit"],
                             file=size / med["file"] / MB,
                             file_ratio=statistics.median(ratio["file"]),
                             file_spread=spread(ratio["file"]),
                             read=med["read"] / med["limit"],
                             pipe=size / med["pipe"] / MB,
                             pipe_ratio=statistics.median(ratio["pipe"]),
                             pipe_spread=spread(ratio["pipe"]),
                             floor=size / med["floor"] / MB))
            log(name, mode, rounds, "rounds:", ", ".join(f"{k} {v:.3f}s" for k, v in med.items()))

    log("peak resident sizes")
    memory = []
    scratch = os.path.join(work, "scratch")
    for label, size in (("1 MiB", MiB), ("1 GiB", GiB)):
        # Zeros to compress, and a stored (level 0) stream to decompress, so
        # that the whole size flows both in and out; zlib's state is the same
        # size whatever the data.
        with open(scratch, "wb") as f:
            for _ in range(size // MiB):
                f.write(bytes(MiB))
        memory.append((f"compress {label} of zeros", peak_kib([brelt], scratch)))
        packer = zlib.compressobj(0)
        with open(scratch, "wb") as f:
            for _ in range(size // MiB):
                f.write(packer.compress(bytes(MiB)))
            f.write(packer.flush())
        memory.append((f"decompress a {label} stored stream", peak_kib([brelt, "-d"], scratch)))
    packer = zlib.compressobj(9)
    with open(scratch, "wb") as f:
        for _ in range(GiB // MiB):
            f.write(packer.compress(bytes(MiB)))
        f.write(packer.flush())
    memory.append((f"decompress {os.path.getsize(scratch) / MiB:.1f} MiB to 1 GiB of zeros",
                   peak_kib([brelt, "-d"], scratch)))
    os.remove(scratch)

    # Instruction counts do not move with the machine's load: a check on the
    # ratios above. The limit counts only inside its one call; brelt counts
    # its whole process, start and exit included.
    counted = []
    if shutil.which("valgrind"):
        log("instruction counts")
        for name in ("text", "code"):
            sample = os.path.join(work, name + "-2MB")
            with open(files[name][0], "rb") as f, open(sample, "wb") as o:
                o.write(f.read(2 * MB))
            compress_file(brelt, sample, sample + ".z")
            for mode, once, pieces, brelt_args, src in (
                    ("compress", "compress_once", "compress_pieces", [], sample),
                    ("decompress", "decompress_once", "decompress_pieces", ["-d"], sample + ".z")):
                bench = [limit, f"--benchmark_filter=^{mode}(_16k)?/", "--benchmark_min_time=0.000001",
                         sample]
                ir_limit = instructions(bench, "/dev/null", once)
                ir_pieces = instructions(bench, "/dev/null", pieces)
                ir_brelt = instructions([brelt] + brelt_args, src)
                counted.append((name, mode, ir_limit, ir_pieces, ir_brelt))

    log("start-up")
    true = shutil.which("true")
    t_brelt, t_true = [], []
    for _ in range(500):
        t_brelt.append(spawn_ns([brelt]))
        t_true.append(spawn_ns([true]))
    start_brelt, start_true = statistics.median(t_brelt) / 1e3, statistics.median(t_true) / 1e3

    out = [
        "# brelt's speed and memory",
        "",
        f"Measured on {datetime.date.today()} on {machine()}, by `cmake --workflow --preset bench`"
        f" ({args.rounds} rounds).",
        "",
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
        "Each round runs the limit, then brelt both ways, then the floors, so that each ratio"
        " is of two times taken moments apart; a ratio is the median over the rounds of"
        " brelt's time over the limit's, and its spread is (max - min) / median of those"
        " ratios. MB/s is of the uncompressed size, from median times.",
        "",
        "| data | mode | rounds | limit MB/s | limit spread | zlib in 16 KiB pieces, ratio"
        " | read, ratio | file MB/s | file ratio | spread | pipe MB/s | pipe ratio | spread"
        " | pipe floor MB/s |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        out.append(f"| {r['name']} | {r['mode']} | {r['rounds']} | {r['limit']:.1f} |"
                   f" {r['limit_spread']:.0f}% | {r['pieces']:.3f} | {r['read']:.3f} |"
                   f" {r['file']:.1f} | **{r['file_ratio']:.3f}** | {r['file_spread']:.0f}% |"
                   f" {r['pipe']:.1f} | {r['pipe_ratio']:.3f} | {r['pipe_spread']:.0f}% |"
                   f" {r['floor']:.1f} |")
    out += ["", "The data, made when the benchmark runs:", ""]
    out += [f"- {name}: {what}" for name, (_, what) in files.items()]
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
            "GNU time's %M for the whole brelt process, standard input a file and standard output"
            " /dev/null.", "",
            "| run | peak resident size |", "|---|---:|"]
    out += [f"| {what} | {kib} KiB |" for what, kib in memory]
    out += ["", "## Start-up", "",
            "Empty input to /dev/null, against `true`; each spawned and waited for 500 times,"
            " alternately.", "",
            "| program | median |", "|---|---:|",
            f"| brelt | {start_brelt:.0f} µs |", f"| true | {start_true:.0f} µs |",
            f"| ratio | {start_brelt / start_true:.3f} |", ""]
    table = "\n".join(out)
    os.makedirs(os.path.dirname(os.path.abspath(args.table)), exist_ok=True)
    open(args.table, "w").write(table)
    print(table)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
