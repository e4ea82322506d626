#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Measures brelt against zlib's own limit and the tools users would run
instead, and writes the tables and the picture.

Each round on a data file runs, in a shuffled order, the limit program (one
deflate or inflate call in memory, and the same in 16 KiB pieces), brelt
from a file to /dev/null and between two pipes, two floors (the read of the
input, and the pipes with cat alone), and each peer from a file to
/dev/null; ratios are of times taken in the same round. Each peer's output
is checked before it is timed. Then the peak resident size for 1 MiB and
1 GiB each way, start-up beside that of `true`, callgrind's instruction
counts, and how each tool reports the failures brelt reports.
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
import tempfile
import time
import zlib

MB = 1_000_000
MiB = 1 << 20
GiB = 1 << 30
HERE = os.path.dirname(os.path.abspath(__file__))


def log(*args):
    print(*args, file=sys.stderr, flush=True)


class Program:
    """A tool that does what brelt does: its command for each mode (None
    where it has none), and why it is not measured, if it is not."""

    def __init__(self, name, compress, decompress, package=None, note=""):
        self.name, self.compress, self.decompress = name, compress, decompress
        self.package, self.note = package, note
        self.skipped = ""        # why the tool is not here
        self.failed = {}         # (data, mode) -> what it did wrong

    def command(self, mode):
        return self.compress if mode == "compress" else self.decompress


def programs(brelt):
    cores = os.cpu_count()
    return [
        Program("brelt", [brelt], [brelt, "-d"]),
        Program("pigz -p 1", ["pigz", "-z", "-p", "1"], ["pigz", "-dz", "-p", "1"], "pigz"),
        Program(f"pigz, all {cores} cores", ["pigz", "-z"], None, "pigz",
                "compresses on every core"),
        Program("zlib-flate", ["zlib-flate", "-compress"], ["zlib-flate", "-uncompress"], "qpdf"),
        Program("Python zlib", [sys.executable, os.path.join(HERE, "pyzlib.py")],
                [sys.executable, os.path.join(HERE, "pyzlib.py"), "-d"]),
    ]


def ensure_tools(peers):
    """Installs what is missing with apt-get where that can be done, as CI
    installs its tools; a tool still missing is skipped with the reason."""
    wanted = {"/usr/bin/time": "time"}
    for p in peers:
        if p.package and not shutil.which(p.compress[0]):
            wanted[p.compress[0]] = p.package
    missing = sorted({pkg for tool, pkg in wanted.items() if not shutil.which(tool)})
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        log("installing:", " ".join(missing))
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        install = ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing
        if subprocess.run(install, env=env, capture_output=True).returncode != 0:
            subprocess.run(["apt-get", "update", "-qq"], env=env, capture_output=True)
            subprocess.run(install, env=env, capture_output=True)
    if not shutil.which("/usr/bin/time"):
        sys.exit("bench: GNU time (/usr/bin/time, Debian's time) is needed for peak sizes")
    for p in peers:
        if p.package and not shutil.which(p.compress[0]):
            why = "not root" if os.geteuid() != 0 else "apt-get could not install it"
            p.skipped = f"{p.compress[0]} is not installed (Debian's {p.package}; {why})"
            log("skipped:", p.name, "-", p.skipped)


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


def time_run(cmd, src):
    """Seconds for one whole run of cmd, from a file to /dev/null."""
    with open(src, "rb") as i:
        start = time.perf_counter()
        subprocess.run(cmd, stdin=i, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def time_shell(cmd):
    """Seconds for a shell command: brelt between pipes, or a floor."""
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True)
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


def check_peer(p, mode, src, data):
    """What is wrong with p's output on src, or "" if it is right: its
    stream decodes to data with zlib, or it decodes brelt's stream to data."""
    with open(src, "rb") as i:
        r = subprocess.run(p.command(mode), stdin=i, capture_output=True)
    if r.returncode != 0:
        return f"exit {r.returncode}: {r.stderr.decode(errors='replace').strip()[:120]}"
    if mode == "decompress":
        return "" if r.stdout == data else f"decoded {len(r.stdout)} bytes, not the input"
    try:
        back = zlib.decompress(r.stdout)
    except zlib.error as e:
        return f"its stream does not decode with zlib ({e})"
    return "" if back == data else f"its stream decodes to {len(back)} other bytes"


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


def faults(progs, work, brelt):
    """How each tool reports what brelt reports: case -> name -> (exit
    status, whether the run counts as a failure reported)."""
    data = b"the stream of bytes flows through a pipe and out again\n" * 2000
    stream = zlib.compress(data)
    files = {
        "wrong_adler": stream[:-1] + bytes([stream[-1] ^ 1]),
        "empty": b"",
        "gzip": subprocess.run(["gzip", "-c"], input=data, capture_output=True).stdout,
        "data": data,
        "stream": stream,
    }
    paths = {}
    for name, content in files.items():
        paths[name] = os.path.join(work, "fault-" + name)
        open(paths[name], "wb").write(content)
    cases = [("a wrong Adler-32, decoding", "decompress", "wrong_adler", os.devnull),
             ("empty input, decoding", "decompress", "empty", os.devnull),
             ("gzip data to the zlib decoder", "decompress", "gzip", os.devnull),
             ("a full disk (/dev/full), compressing", "compress", "data", "/dev/full"),
             ("a full disk (/dev/full), decoding", "decompress", "stream", "/dev/full")]
    table = {}
    for label, mode, src, dest in cases:
        row = {}
        for p in progs:
            cmd = p.command(mode)
            if p.skipped or cmd is None:
                continue
            with open(paths[src], "rb") as i, open(dest, "wb") as o:
                status = subprocess.run(cmd, stdin=i, stdout=o, stderr=subprocess.DEVNULL).returncode
            row[p.name] = (status, status != 0)
        table[label] = row
    return table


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


def versions(progs):
    """Each peer's version, as its package has it."""
    out = {}
    for p in progs:
        if p.package and not p.skipped:
            v = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", p.package],
                               capture_output=True, text=True).stdout
            out[p.name] = f"Debian's {p.package} {v}"
    out["Python zlib"] = (f"Python {platform.python_version()}, zlib {zlib.ZLIB_RUNTIME_VERSION},"
                          " bench/pyzlib.py")
    return out


def draw(figure, rows, progs):
    """docs/performance.svg, by bench/draw.py under a Python that has
    matplotlib (Debian's python3-matplotlib, for Debian's python3)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode == 0:
            break
    else:
        if os.geteuid() == 0 and shutil.which("apt-get"):
            log("installing: python3-matplotlib")
            subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                            "python3-matplotlib"], capture_output=True,
                           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
            python = "/usr/bin/python3"
        if subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode:
            log("skipped: the picture, as no Python here has matplotlib (python3-matplotlib)")
            return False
    names = ["limit", "zlib in 16 KiB pieces"] + [p.name for p in progs if not p.skipped]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"programs": names, "rows": rows}, f)
    subprocess.run([python, os.path.join(HERE, "draw.py"), f.name, figure], check=True)
    os.remove(f.name)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--brelt", required=True)
    ap.add_argument("--limit", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--figure", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    brelt, limit, work = os.path.abspath(args.brelt), os.path.abspath(args.limit), args.work

    progs = programs(brelt)
    peers = [p for p in progs if p.name != "brelt"]
    ensure_tools(peers)

    log("making the data")
    files = make_data(work, args.corpus)
    for name, (path, _) in files.items():
        compress_file(brelt, path, path + ".z")

    rows = []
    for name, (path, what) in files.items():
        data = open(path, "rb").read()
        for mode in ("compress", "decompress"):
            src = path if mode == "compress" else path + ".z"
            timed = []
            for p in peers:
                if p.skipped or p.command(mode) is None:
                    continue
                wrong = check_peer(p, mode, src, data)
                if wrong:
                    p.failed[(name, mode)] = wrong
                    log(f"{p.name} fails on {name} {mode}: {wrong}")
                else:
                    timed.append(p)
            brelt_args = [] if mode == "compress" else ["-d"]
            jobs = {
                "file": lambda: time_run([brelt] + brelt_args, src),
                "pipe": lambda: time_shell(f"cat {src} | {brelt} {' '.join(brelt_args)}"
                                           " | cat > /dev/null"),
                # The kernel's read of the input in 16 KiB pieces, and the two
                # pipes with cat alone on each end.
                "read": lambda: time_shell(f"dd if={src} of=/dev/null bs=16384 status=none"),
                "floor": lambda: time_shell(f"cat {path} | cat > /dev/null; "
                                            f"cat {path}.z | cat > /dev/null"),
            }
            for p in timed:
                jobs[p.name] = lambda p=p: time_run(p.command(mode), src)
            t = {k: [] for k in ["limit", "pieces"] + list(jobs)}
            rounds = args.rounds
            while len(t["limit"]) < rounds:
                order = ["limit"] + list(jobs)
                random.shuffle(order)
                for job in order:
                    if job == "limit":
                        limit_s, pieces_s = time_limit(limit, mode, path)
                        t["limit"].append(limit_s)
                        t["pieces"].append(pieces_s)
                    else:
                        t[job].append(jobs[job]())
                # Quick runs are noisier: give them more rounds, up to 3 times.
                rounds = min(3 * args.rounds, max(args.rounds, round(8 / t["limit"][-1])))
            size = len(data)
            med = {k: statistics.median(v) for k, v in t.items()}
            ratio = {k: [a / b for a, b in zip(v, t["limit"])] for k, v in t.items()}
            mbs = {k: size / med[k] / MB for k in t}
            lo_hi = {k: (size / max(v) / MB, size / min(v) / MB) for k, v in t.items()}
            versus = {p.name: statistics.median(a / b for a, b in zip(t["file"], t[p.name]))
                      for p in timed}
            rows.append(dict(name=name, mode=mode, rounds=rounds, mbs=mbs, lo_hi=lo_hi,
                             ratio={k: statistics.median(v) for k, v in ratio.items()},
                             spread={k: spread(v) for k, v in ratio.items()},
                             limit_spread=spread(t["limit"]), versus=versus))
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
        memory.append((f"compress {label} of zeros",
                       {p.name: peak_kib(p.compress, scratch) for p in progs if not p.skipped}))
        packer = zlib.compressobj(0)
        with open(scratch, "wb") as f:
            for _ in range(size // MiB):
                f.write(packer.compress(bytes(MiB)))
            f.write(packer.flush())
        memory.append((f"decompress a {label} stored stream",
                       {p.name: peak_kib(p.decompress, scratch)
                        for p in progs if not p.skipped and p.decompress}))
    packer = zlib.compressobj(9)
    with open(scratch, "wb") as f:
        for _ in range(GiB // MiB):
            f.write(packer.compress(bytes(MiB)))
        f.write(packer.flush())
    memory.append((f"decompress {os.path.getsize(scratch) / MiB:.1f} MiB to 1 GiB of zeros",
                   {p.name: peak_kib(p.decompress, scratch)
                    for p in progs if not p.skipped and p.decompress}))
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
    starters = [("true", [shutil.which("true")])] + [
        (p.name, [shutil.which(p.compress[0]) or p.compress[0]] + p.compress[1:])
        for p in progs if not p.skipped]
    spawns = {name: [] for name, _ in starters}
    for _ in range(300):
        random.shuffle(starters)
        for name, argv in starters:
            spawns[name].append(spawn_ns(argv))
    startup = {name: statistics.median(spawns[name]) / 1e3
               for name in ["true"] + [p.name for p in progs if not p.skipped]}

    log("failures")
    fault_table = faults(progs, work, brelt)

    log("the picture")
    figure = os.path.abspath(args.figure)
    drawn = draw(figure, rows, progs)

    shown = [p for p in progs if not p.skipped]
    out = [
        "# brelt's speed and memory",
        "",
        f"Measured on {datetime.date.today()} on {machine()}, by `cmake --workflow --preset bench`"
        f" ({args.rounds} rounds or more).",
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
    out += [f"- {name}: {what}" for name, (_, what) in files.items()]

    out += ["", "## Beside the tools users would run instead", "",
            "Each tool from a file to /dev/null, in the same rounds as brelt and the limit."
            " A cell is MB/s, then the ratio of the tool's time to the limit's (spread in"
            " brackets); *brelt / tool* is the median ratio of brelt's time to the tool's in the"
            " same round, below 1 where brelt is faster. The tools:", ""]
    vers = versions(progs)
    def shown_command(cmd):
        return "`" + " ".join(os.path.relpath(c, os.path.dirname(HERE)) if i == 1 and c.endswith(".py")
                              else os.path.basename(c) if i == 0 else c
                              for i, c in enumerate(cmd)) + "`"

    for p in peers:
        cmds = shown_command(p.compress)
        if p.decompress:
            cmds += " and " + shown_command(p.decompress)
        state = f"skipped: {p.skipped}" if p.skipped else vers.get(p.name, "")
        note = f", {p.note}" if p.note else ""
        out.append(f"- {p.name}: {cmds}{note} ({state})")
    failed = [(p, k, v) for p in peers for k, v in p.failed.items()]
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
    for what, kib in memory:
        out.append(f"| {what} | " + " | ".join(str(kib.get(p.name, "–")) for p in shown) + " |")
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
    for label, row in fault_table.items():
        verdict = []
        for p in shown:
            if p.name not in row:
                verdict.append("–")
                continue
            status, reported = row[p.name]
            verdict.append(f"{status}, reported" if reported else f"{status}, **not reported**")
        out.append(f"| {label} | " + " | ".join(verdict) + " |")
    out.append("")
    table = "\n".join(out)
    os.makedirs(os.path.dirname(os.path.abspath(args.table)), exist_ok=True)
    open(args.table, "w").write(table)
    print(table)
    shutil.rmtree(work)


def cell(row, key):
    if key not in row["mbs"]:
        return "–"
    return f"{row['mbs'][key]:.1f} ({row['ratio'][key]:.3f}, {row['spread'][key]:.0f}%)"


if __name__ == "__main__":
    main()
