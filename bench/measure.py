#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Measures brelt against zlib's own limit and the tools users would run
instead, and writes what it measured as JSON, for bench/render.py to make
the performance page of.

Each round on a data file runs, in a shuffled order, the limit program (one
deflate or inflate call in memory, and the same in 16 KiB pieces), brelt
from a file to /dev/null and between two pipes, the kernel's read of the
input alone, and each peer from a file to /dev/null; each is timed both by
the clock and by the CPU time it took (user and system, its threads and
children included), and ratios are of times taken in the same round. Each
peer's output is checked before it is timed. Then the peak resident size for
1 MB and 1 GB each way, start-up beside that of `true`, 1,500 small files
compressed a process each, callgrind's instruction counts (decompressing, on
every data file, for brelt, zlib in one call and `pigz -dz -p 1`), how each
tool reports the failures brelt reports, and the programs' sizes. Where
--static names brelt linked statically (the release program of the same
sources), start-up and small files measure it too; --before and
--before-static name another version's two programs (the last release's),
whose start-up is measured in the same spawns. --zlib-rs and --zlib-rs-static
name brelt built to decode with zlib-rs (BRELT_INFLATE=zlib-rs), whose -d is
measured beside brelt -d on zlib's inflate and pigz -dz -p 1: CPU time in the
same rounds, small files, start-up, peak resident size and stripped size;
--zlib-rs-missing says why it is not, where it is not. --unconfined and
--zlib-rs-unconfined name the two built without their confinement
(BRELT_UNCONFINED), which callgrind counts in their stead: a valgrind that
passes Landlock's calls on to the kernel is held by them, and cannot write
its counts at exit. Their output is checked to be the confined programs'.

--cpus pins the benchmark, and all it runs, to those processors: on a busy
machine, two of its own make the rounds agree.
"""

import argparse
import datetime
import json
import os
import platform
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zlib

from piece import PIECE

MB = 1_000_000
GB = 1_000_000_000
HERE = os.path.dirname(os.path.abspath(__file__))
STARTUP_SPAWNS = 600
STARTUP_REPEATS = 3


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
    usable = len(os.sched_getaffinity(0))
    where = "" if usable == cores else f", here on the {usable} the benchmark is pinned to"
    return [
        Program("brelt", [brelt], [brelt, "-d"]),
        Program("pigz -p 1", ["pigz", "-z", "-p", "1"], ["pigz", "-dz", "-p", "1"], "pigz"),
        Program("pigz, as typed", ["pigz", "-z"], ["pigz", "-dz"], "pigz",
                f"with no -p: compresses with a thread for each of the {cores} cores{where};"
                " decompresses on one, with threads of its own for reading, writing and"
                " checking"),
        Program("zlib-flate", ["zlib-flate", "-compress"], ["zlib-flate", "-uncompress"], "qpdf"),
        Program("Python zlib", [sys.executable, os.path.join(HERE, "pyzlib.py")],
                [sys.executable, os.path.join(HERE, "pyzlib.py"), "-d"]),
    ]


def check_tools(peers):
    """Marks each peer that is not installed as skipped, with the package
    that has it: installing is the caller's (README, Speed and memory)."""
    if not shutil.which("/usr/bin/time"):
        sys.exit("bench: GNU time (/usr/bin/time, Debian's time) is needed for peak sizes")
    for p in peers:
        if p.package and not shutil.which(p.compress[0]):
            p.skipped = f"{p.compress[0]} is not installed (Debian's {p.package})"
            log("skipped:", p.name, "-", p.skipped)


def package_version(name):
    """The version of this machine's own package name (its architecture's,
    where others are installed too), or ""."""
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                            text=True).stdout.strip()
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Architecture} ${Version}\n", name],
                         capture_output=True, text=True).stdout.split("\n")
    found = [line.split(" ", 1) for line in out if " " in line]
    for arch, version in found:
        if arch in (native, "all"):
            return version
    return found[0][1] if found else ""


def package_of(path):
    """The Debian package that has path, with its version, or "". dpkg may
    know a file of a merged /usr by its name in /lib."""
    out = ""
    for name in (path, os.path.realpath(path), path.replace("/usr/lib/", "/lib/", 1)):
        out = subprocess.run(["dpkg-query", "-S", name], capture_output=True, text=True).stdout
        if out:
            break
    if not out:
        return ""
    name = out.split(":")[0]
    return f"Debian's {name} {package_version(name)}"


def repeated(sources, size):
    """size bytes of the files sources, one after the other, over and over.
    deflate looks back 32 KiB at most, so a repeat compresses as the first
    copy did."""
    block = b"".join(open(p, "rb").read() for p in sources)
    return (block * (size // len(block) + 1))[:size]


def make_data(work):
    """The data files, made afresh from what every Debian machine has, or
    made up: name -> (path, what it is)."""
    os.makedirs(work, exist_ok=True)
    files = {}

    base = "/usr/share/common-licenses"
    licences = [os.path.join(base, n) for n in sorted(os.listdir(base))]
    path = os.path.join(work, "text")
    open(path, "wb").write(repeated(licences, 25 * MB))
    files["text"] = (path, f"25 MB of English text: the licences in {base} ({package_of(base)}),"
                           " one after the other, repeated")

    libc = "/usr/lib/x86_64-linux-gnu/libc.so.6"
    if not os.path.exists(libc):
        libc = subprocess.run(["python3", "-c", "import ctypes.util;"
                               "print(ctypes.util.find_library('c'))"],
                              capture_output=True, text=True).stdout.strip()
    path = os.path.join(work, "code")
    open(path, "wb").write(repeated([libc], 32 * MB))
    files["code"] = (path, f"32 MB of machine code: {libc} ({package_of(libc)}), repeated")

    path = os.path.join(work, "random")
    open(path, "wb").write(random.Random(1).randbytes(32 * MB))
    files["random"] = (path, "32 MB of random bytes, which do not compress")

    path = os.path.join(work, "zeros")
    open(path, "wb").write(bytes(64 * MB))
    files["zeros"] = (path, "64 MB of zero bytes, which compress a thousandfold")
    return files


def compress_file(brelt, src, dst):
    with open(src, "rb") as i, open(dst, "wb") as o:
        subprocess.run([brelt], stdin=i, stdout=o, check=True)


def clocked(job):
    """(seconds by the clock, seconds of CPU) for job(), which runs one
    child and waits for it: the CPU time is what the children reaped meanwhile
    took, user and system, their threads included."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    job()
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def time_run(cmd, src):
    """Seconds for one whole run of cmd, from a file to /dev/null: by the
    clock, and of CPU."""
    with open(src, "rb") as i:
        return clocked(lambda: subprocess.run(cmd, stdin=i, stdout=subprocess.DEVNULL, check=True))


def time_shell(cmd):
    """Seconds for a shell command: brelt between pipes, or the read of its input."""
    return clocked(lambda: subprocess.run(cmd, shell=True, check=True))


def time_limit(limit, mode, src):
    """Seconds for one call of the limit and for the same work in 16 KiB
    pieces in memory, as the limit program measures them: each by the clock,
    and of CPU."""
    name = os.path.basename(src)
    out = subprocess.run([limit, f"--benchmark_filter=^{mode}(_pieces)?/{name}/",
                          "--benchmark_min_time=0.2", "--benchmark_repetitions=1",
                          "--benchmark_format=json", src],
                         check=True, capture_output=True, text=True).stdout
    runs = {b["name"].split("/")[0]: (b["real_time"] / 1e3, b["cpu_time"] / 1e3)  # in ms
            for b in json.loads(out)["benchmarks"] if b["run_type"] == "iteration"}
    return runs[mode], runs[mode + "_pieces"]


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


def per_round(a, b):
    """The median over the rounds of a's time over b's, taken in the same
    round, and the lowest and highest of those ratios."""
    r = [x / y for x, y in zip(a, b)]
    return statistics.median(r), (min(r), max(r))


def spread(xs):
    m = statistics.median(xs)
    return (max(xs) - min(xs)) / m * 100 if m else 0


def write_zeros(path, size, level=None):
    """size zero bytes into path, a MB at a time; with a level, a zlib
    stream of them made at that level."""
    packer = zlib.compressobj(level) if level is not None else None
    with open(path, "wb") as f:
        for _ in range(size // MB):
            f.write(packer.compress(bytes(MB)) if packer else bytes(MB))
        if packer:
            f.write(packer.flush())


def peak_kib(cmd, src):
    with open(src, "rb") as i, open(os.devnull, "wb") as o:
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdin=i, stdout=o,
                           stderr=subprocess.PIPE, text=True, check=True)
    return int(p.stderr.strip().splitlines()[-1])


def spawn_ns(argv, src="/dev/null"):
    actions = [(os.POSIX_SPAWN_OPEN, 0, src, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    os.waitpid(pid, 0)
    return time.perf_counter_ns() - start


def startup_times(starters, spawns=STARTUP_SPAWNS, repeats=STARTUP_REPEATS):
    """Each program's start, in µs: spawned with its input (empty, or the
    file given) to /dev/null and waited for, spawns times, in a shuffled
    order each time; the median of repeats such runs' medians, so that a
    burst of the machine's other work in one run does not move it."""
    starters = list(starters)
    medians = {name: [] for name, _, _ in starters}
    for _ in range(repeats):
        times = {name: [] for name, _, _ in starters}
        for _ in range(spawns):
            random.shuffle(starters)
            for name, argv, src in starters:
                times[name].append(spawn_ns(argv, src))
        for name, t in times.items():
            medians[name].append(statistics.median(t) / 1e3)
    return {name: statistics.median(m) for name, m in medians.items()}


def make_small_files(files, work, count=1500):
    """count files of 200 B to 4 KB, cut at random from the text and code
    data by turns: the many small files a script compresses one process
    each."""
    rng = random.Random(2)
    sources = [open(files[name][0], "rb").read(8 * MB) for name in ("text", "code")]
    folder = os.path.join(work, "small")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        data = sources[i % 2]
        size = rng.randint(200, 4000)
        at = rng.randrange(len(data) - size)
        paths.append(os.path.join(folder, f"{i:04}"))
        open(paths[-1], "wb").write(data[at:at + size])
    return paths


def small_file_times(tools, paths, rounds):
    """Each tool's time for each of paths compressed by a process of its own,
    one after the other, in µs a file: the median over rounds, in each of
    which the tools take turns in a shuffled order; and its time over
    brelt's in the same round, the median and the lowest and highest.
    Each tool's stream of the first file is checked first: a tool whose
    output does not decode is left out, and said."""
    first = open(paths[0], "rb").read()
    checked = []
    for name, argv, wbits in tools:
        out = subprocess.run(argv, input=first, capture_output=True).stdout
        try:
            if zlib.decompress(out, wbits) == first:
                checked.append((name, argv))
                continue
        except zlib.error:
            pass
        log(f"small files: {name}'s output does not decode: left out")
    per_file = {name: [] for name, _ in checked}
    for _ in range(rounds):
        random.shuffle(checked)
        for name, argv in checked:
            per_file[name].append(sum(spawn_ns(argv, p) for p in paths) / len(paths) / 1e3)
    versus = {}
    for name in per_file:
        r = [a / b for a, b in zip(per_file[name], per_file["brelt"])]
        versus[name] = (statistics.median(r), min(r), max(r))
    return {name: dict(us=statistics.median(t), versus=versus[name])
            for name, t in per_file.items()}


def sizes(brelt, static):
    """Bytes of each program, and of the libraries the dynamic one loads."""
    out = {"brelt": os.path.getsize(brelt)}
    libs = subprocess.run(["ldd", brelt], capture_output=True, text=True).stdout
    for line in libs.splitlines():
        words = line.split()
        path = words[2] if len(words) > 2 and words[1] == "=>" else words[0]
        if path.startswith("/") and os.path.exists(path):
            out[os.path.basename(path)] = os.path.getsize(os.path.realpath(path))
    if static:
        out["brelt, static"] = os.path.getsize(static)
    return out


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


def same_output(counted, confined, args, src):
    """Exits where counted, the program callgrind counts, writes other bytes
    from src than confined, the program measured otherwise."""
    out = []
    for program in (counted, confined):
        with open(src, "rb") as i:
            out.append(subprocess.run([program] + args, stdin=i, capture_output=True,
                                      check=True).stdout)
    if out[0] != out[1]:
        sys.exit(f"bench: {counted} {' '.join(args)} writes other bytes than {confined}"
                 f" from {src}")


def count_instructions(files, work, limit, brelt, rs, pigz, confined):
    """Instruction counts, which do not move with the machine's load: a check
    on the ratios of times. The limit counts only inside its one call; brelt
    and pigz -p 1 count their whole process, start and exit included.
    Decompressing on every data file, compressing on text and code. brelt
    and rs are the programs counted, confined maps each to the program
    measured otherwise, whose output theirs must be."""
    counted = []
    for name in files:
        sample = os.path.join(work, name + "-2MB")
        with open(files[name][0], "rb") as f, open(sample, "wb") as o:
            o.write(f.read(2 * MB))
        compress_file(brelt, sample, sample + ".z")
        modes = [("decompress", "decompress_once", "decompress_pieces", ["-d"], sample + ".z")]
        if name in ("text", "code"):
            modes.insert(0, ("compress", "compress_once", "compress_pieces", [], sample))
        for mode, once, pieces, brelt_args, src in modes:
            same_output(brelt, confined[brelt], brelt_args, src)
            if mode == "decompress" and rs:
                same_output(rs, confined[rs], ["-d"], src)
            bench = [limit, f"--benchmark_filter=^{mode}(_pieces)?/",
                     "--benchmark_min_time=0.000001", sample]
            ir = dict(name=name, mode=mode, limit=instructions(bench, "/dev/null", once),
                      pieces=instructions(bench, "/dev/null", pieces),
                      brelt=instructions([brelt] + brelt_args, src))
            if not pigz.skipped:
                ir["pigz -p 1"] = instructions(pigz.command(mode), src)
            if mode == "decompress" and rs:
                ir["zlib-rs"] = instructions([rs, "-d"], src)
            counted.append(ir)
    return counted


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
        "trailing": stream + b"and then something else\n",
    }
    paths = {}
    for name, content in files.items():
        paths[name] = os.path.join(work, "fault-" + name)
        open(paths[name], "wb").write(content)
    cases = [("a wrong Adler-32, decoding", "decompress", "wrong_adler", os.devnull),
             ("empty input, decoding", "decompress", "empty", os.devnull),
             ("gzip data to the zlib decoder", "decompress", "gzip", os.devnull),
             ("a full disk (/dev/full), compressing", "compress", "data", "/dev/full"),
             ("a full disk (/dev/full), decoding", "decompress", "stream", "/dev/full"),
             ("data after the stream, decoding", "decompress", "trailing", os.devnull)]
    table = {}
    for label, mode, src, dest in cases:
        row = {}
        for p in progs:
            cmd = p.command(mode)
            if p.skipped or cmd is None:
                continue
            with open(paths[src], "rb") as i, open(dest, "wb") as o:
                r = subprocess.run(cmd, stdin=i, stdout=o, stderr=subprocess.PIPE)
            row[p.name] = (r.returncode, r.returncode != 0, bool(r.stderr.strip()))
        table[label] = row
    return table


def stripped(path, work):
    """Bytes of path once stripped of its symbols, as a package ships it."""
    copy = os.path.join(work, "stripped")
    subprocess.run(["strip", "-o", copy, path], check=True)
    size = os.path.getsize(copy)
    os.remove(copy)
    return size


def small_decode_times(brelt, tools, paths, rounds):
    """Each decoder's time for each of paths, compressed by brelt, decoded
    by a process of its own, in µs a file: the median over rounds, in each
    of which the decoders take turns in a shuffled order. Each decoder's
    output of every file is checked first: one that is wrong is left out,
    and said."""
    streams = []
    for p in paths:
        compress_file(brelt, p, p + ".z")
        streams.append((p + ".z", open(p, "rb").read()))
    checked = []
    for name, argv in tools:
        wrong = []
        for z, data in streams:
            with open(z, "rb") as i:
                if subprocess.run(argv, stdin=i, capture_output=True).stdout != data:
                    wrong.append(z)
        if wrong:
            log(f"small files, decoding: {name} gets {len(wrong)} files wrong: left out")
        else:
            checked.append((name, argv))
    per_file = {name: [] for name, _ in checked}
    for _ in range(rounds):
        random.shuffle(checked)
        for name, argv in checked:
            per_file[name].append(sum(spawn_ns(argv, z) for z, _ in streams) / len(streams) / 1e3)
    return {name: statistics.median(t) for name, t in per_file.items()}


def system():
    """The system the benchmark ran in, as /etc/os-release names it."""
    try:
        for line in open("/etc/os-release"):
            if line.startswith("PRETTY_NAME="):
                return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "an unknown system"


def machine():
    cpu = "unknown processor"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    zlib_version = package_version("zlib1g") or "unknown"
    return (f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}, "
            f"zlib {zlib_version} (Debian's zlib1g)")


def versions(progs):
    """Each peer's version, as its package has it."""
    out = {}
    for p in progs:
        if p.package and not p.skipped:
            out[p.name] = f"Debian's {p.package} {package_version(p.package)}"
    out["Python zlib"] = (f"Python {platform.python_version()}, zlib {zlib.ZLIB_RUNTIME_VERSION},"
                          " bench/pyzlib.py")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--brelt", required=True)
    ap.add_argument("--limit", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True, help="the JSON file to write")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus", default="",
                    help="processors to pin the benchmark to, as 2,3 (default: none)")
    ap.add_argument("--static", default="",
                    help="brelt linked statically, from the same sources: for start-up and"
                    " small files")
    ap.add_argument("--before", default="", help="another version's brelt: for start-up")
    ap.add_argument("--before-static", default="",
                    help="that version's brelt linked statically: for start-up")
    ap.add_argument("--before-name", default="before",
                    help="that version, as the start-up table names it")
    ap.add_argument("--zlib-rs", default="", help="brelt decoding with zlib-rs")
    ap.add_argument("--zlib-rs-static", default="",
                    help="brelt decoding with zlib-rs, linked statically")
    ap.add_argument("--unconfined", default="",
                    help="brelt built without its confinement, from the same sources: for"
                    " callgrind (default: --brelt)")
    ap.add_argument("--zlib-rs-unconfined", default="",
                    help="brelt decoding with zlib-rs, built without its confinement: for"
                    " callgrind (default: --zlib-rs)")
    ap.add_argument("--zlib-rs-missing", default="",
                    help="why brelt on zlib-rs is not measured")
    args = ap.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    brelt, limit, work = os.path.abspath(args.brelt), os.path.abspath(args.limit), args.work
    static_brelt = os.path.abspath(args.static) if args.static else ""
    rs = os.path.abspath(args.zlib_rs) if args.zlib_rs else ""
    rs_static = os.path.abspath(args.zlib_rs_static) if args.zlib_rs_static else ""
    rs_missing = args.zlib_rs_missing
    # What callgrind counts: the unconfined twins, where they are given.
    free = os.path.abspath(args.unconfined) if args.unconfined else brelt
    rs_free = os.path.abspath(args.zlib_rs_unconfined) if rs and args.zlib_rs_unconfined else rs
    if not rs and not rs_missing:
        rs_missing = "no brelt built with BRELT_INFLATE=zlib-rs was given"
    if rs_missing:
        log("brelt -d on zlib-rs is not measured:", rs_missing)
    # The decoders side by side: brelt -d on zlib's inflate, on zlib-rs,
    # each dynamic and static, where they are.
    decoders = [(n, [path, "-d"]) for n, path in
                (("brelt -d", brelt), ("brelt -d, static", static_brelt),
                 ("brelt -d, zlib-rs", rs), ("brelt -d, zlib-rs, static", rs_static)) if path]

    progs = programs(brelt)
    peers = [p for p in progs if p.name != "brelt"]
    check_tools(peers)

    log("making the data")
    files = make_data(work)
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
                # The kernel's read of the input in brelt's pieces.
                "read": lambda: time_shell(f"dd if={src} of=/dev/null bs={PIECE} status=none"),
            }
            for p in timed:
                jobs[p.name] = lambda p=p: time_run(p.command(mode), src)
            if mode == "decompress" and rs:
                wrong = check_peer(Program("zlib-rs", None, [rs, "-d"]), mode, src, data)
                if wrong:
                    sys.exit(f"bench: brelt -d on zlib-rs fails on {name}: {wrong}")
                jobs["zlib-rs"] = lambda: time_run([rs, "-d"], src)
            t = {k: [] for k in ["limit", "pieces"] + list(jobs)}
            c = {k: [] for k in t}  # CPU times
            rounds = args.rounds
            while len(t["limit"]) < rounds:
                order = ["limit"] + list(jobs)
                random.shuffle(order)
                for job in order:
                    if job == "limit":
                        (limit_s, limit_c), (pieces_s, pieces_c) = time_limit(limit, mode, path)
                        t["limit"].append(limit_s)
                        t["pieces"].append(pieces_s)
                        c["limit"].append(limit_c)
                        c["pieces"].append(pieces_c)
                    else:
                        wall, cpu = jobs[job]()
                        t[job].append(wall)
                        c[job].append(cpu)
                # Quick runs are noisier: give them more rounds, up to 3 times.
                rounds = min(3 * args.rounds, max(args.rounds, round(8 / t["limit"][-1])))
            size = len(data)
            med = {k: statistics.median(v) for k, v in t.items()}
            ratio = {k: [a / b for a, b in zip(v, t["limit"])] for k, v in t.items()}
            mbs = {k: size / med[k] / MB for k in t}
            lo_hi = {k: (size / max(v) / MB, size / min(v) / MB) for k, v in t.items()}
            versus = {p.name: statistics.median(a / b for a, b in zip(t["file"], t[p.name]))
                      for p in timed}
            # The slowest and fastest rounds' ratios: where they lie on both
            # sides of 1, the rounds do not agree which is faster.
            versus_range = {p.name: (min(a / b for a, b in zip(t["file"], t[p.name])),
                                     max(a / b for a, b in zip(t["file"], t[p.name])))
                            for p in timed}
            # The same in CPU time: brelt's whole process (start, the kernel's
            # reads and writes, exit) against one inflate or deflate call's
            # thread, and against each tool's whole process.
            cpu = {k: per_round(c["file"], c[k]) for k in ["limit"] + [p.name for p in timed]}
            # brelt -d on zlib-rs against brelt -d on zlib's inflate and
            # against pigz -dz -p 1: its CPU time over theirs, in the same
            # rounds.
            rs_cpu = {k: per_round(c["zlib-rs"], c[k]) for k in ("file", "pigz -p 1")
                      if "zlib-rs" in c and k in c}
            rows.append(dict(name=name, mode=mode, rounds=rounds, mbs=mbs, lo_hi=lo_hi,
                             ratio={k: statistics.median(v) for k, v in ratio.items()},
                             ratio_range={k: (min(v), max(v)) for k, v in ratio.items()},
                             spread={k: spread(v) for k, v in ratio.items()},
                             limit_spread=spread(t["limit"]), versus=versus,
                             versus_range=versus_range,
                             cpu_s={k: statistics.median(v) for k, v in c.items()},
                             cpu_spread={k: spread(v) for k, v in c.items()},
                             cpu_versus={k: v[0] for k, v in cpu.items()},
                             cpu_versus_range={k: v[1] for k, v in cpu.items()},
                             zlib_rs_versus={k: v[0] for k, v in rs_cpu.items()},
                             zlib_rs_versus_range={k: v[1] for k, v in rs_cpu.items()}))
            log(name, mode, rounds, "rounds:", ", ".join(f"{k} {v:.3f}s" for k, v in med.items()))
            log("  CPU:", ", ".join(f"{k} {statistics.median(v):.3f}s ({spread(v):.0f} %)"
                                    for k, v in c.items()))

    log("peak resident sizes")
    memory = []
    decode_memory = []  # the same decoding runs, for each of the decoders
    scratch = os.path.join(work, "scratch")
    for label, size in (("1 MB", MB), ("1 GB", GB)):
        # Zeros to compress, and a stored (level 0) stream to decompress, so
        # that the whole size flows both in and out; zlib's state is the same
        # size whatever the data.
        write_zeros(scratch, size)
        memory.append((f"compress {label} of zeros",
                       {p.name: peak_kib(p.compress, scratch) for p in progs if not p.skipped}))
        write_zeros(scratch, size, level=0)
        memory.append((f"decompress a {label} stored stream",
                       {p.name: peak_kib(p.decompress, scratch)
                        for p in progs if not p.skipped and p.decompress}))
        decode_memory.append((memory[-1][0], {n: peak_kib(a, scratch) for n, a in decoders}))
    write_zeros(scratch, GB, level=9)
    memory.append((f"decompress a {os.path.getsize(scratch) / MB:.1f} MB stream to 1 GB of zeros",
                   {p.name: peak_kib(p.decompress, scratch)
                    for p in progs if not p.skipped and p.decompress}))
    decode_memory.append((memory[-1][0], {n: peak_kib(a, scratch) for n, a in decoders}))
    os.remove(scratch)

    pigz = next(p for p in peers if p.name == "pigz -p 1")
    counted, uncounted = [], ""
    if shutil.which("valgrind"):
        log("instruction counts")
        try:
            counted = count_instructions(files, work, limit, free, rs_free, pigz,
                                         {free: brelt, rs_free: rs})
        except subprocess.CalledProcessError as e:
            said = [line.split("== ", 1)[-1] for line in e.stderr.splitlines()
                    if "Error:" in line]
            program = os.path.basename(next(w for w in e.cmd[1:] if not w.startswith("-")))
            uncounted = (f"callgrind could not count {program}'s instructions here"
                         + (f" ({said[0]})" if said else f" (exit {e.returncode})"))
            log(uncounted)
    else:
        uncounted = "valgrind is not installed"

    log("start-up")
    # Each compressing empty input, and brelt -d decoding the 8 bytes of an
    # empty stream, which it prepares its Adler-32 sum for.
    empty = os.path.join(work, "empty.z")
    open(empty, "wb").write(zlib.compress(b""))
    started = [(p.name, [shutil.which(p.compress[0]) or p.compress[0]] + p.compress[1:],
                os.devnull) for p in progs if not p.skipped]
    static = [("brelt, static", [static_brelt], os.devnull)] if static_brelt else []
    before = [(f"brelt {args.before_name}{kind}", [os.path.abspath(path)], os.devnull)
              for kind, path in (("", args.before), (", static", args.before_static)) if path]
    pigz_d = [] if pigz.skipped else [("pigz -dz -p 1", [shutil.which("pigz"), "-dz", "-p", "1"])]
    startup = startup_times([("true", [shutil.which("true")], os.devnull)] + started[:1] + static
                            + before + [(n, a, empty) for n, a in decoders + pigz_d]
                            + started[1:])

    # Python's zlib is left out: at 55 times `true`'s start, its 1,500
    # processes would take minutes a round.
    log("small files")
    small_tools = [("brelt", [brelt], 15)] + [(n, a, 15) for n, a, _ in static] + [
        ("gzip -c", [shutil.which("gzip"), "-c"], 31)] + [
        (p.name, [shutil.which(p.compress[0])] + p.compress[1:], 15)
        for p in peers if not p.skipped and p.name != "Python zlib"]
    small_paths = make_small_files(files, work)
    small = small_file_times(small_tools, small_paths, args.rounds)
    small_decode = {}
    if rs:
        log("small files, decoding")
        small_decode = small_decode_times(brelt, decoders + pigz_d, small_paths, args.rounds)

    log("failures")
    fault_table = faults(progs, work, brelt)

    vers = versions(progs)
    results = {
        "date": str(datetime.date.today()),
        "machine": machine(),
        "cpus": args.cpus,
        "rounds": args.rounds,
        "files": {name: what for name, (_, what) in files.items()},
        "programs": [dict(name=p.name, compress=p.compress, decompress=p.decompress,
                          note=p.note, skipped=p.skipped, version=vers.get(p.name, ""),
                          failed={f"{k[0]} {k[1]}": v for k, v in p.failed.items()})
                     for p in progs],
        "rows": rows,
        "memory": memory,
        "instructions": counted,
        "uncounted": uncounted,
        "counted_unconfined": free != brelt and (not rs or rs_free != rs),
        "startup": startup,
        "spawns": STARTUP_SPAWNS,
        "startup_repeats": STARTUP_REPEATS,
        "before": args.before_name if before else "",
        "small_files": small,
        "sizes": sizes(brelt, static_brelt),
        "faults": fault_table,
        "system": system(),
        "zlib_rs": dict(missing=rs_missing, version=package_version("librust-libz-rs-sys-dev")
                        if rs else "",
                        memory=decode_memory if rs else [], small_files=small_decode,
                        stripped={n: stripped(a[0], work) for n, a in decoders + pigz_d}
                        if shutil.which("strip") else {}),
    }
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)
    log("wrote", args.out)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
