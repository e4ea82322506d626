#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""What the kernel's mitigation of Spectre variant 4 (speculative store
bypass disabled) costs brelt, which kernels before 5.16 force on every
process with a seccomp filter unless it asks them not to, as brelt's does:

    python3 bench/mitigation.py BRELT [ROUNDS]

times brelt compressing and decompressing 8 MB of text (the licences this
machine has, as the benchmark makes its text) from a file to /dev/null, as
it is and with the mitigation asked for (PR_SET_SPECULATION_CTRL, which the
kernel offers where its spec_store_bypass_disable is prctl or seccomp, and
hands on across exec), in interleaved rounds, and prints each median CPU
time and their ratio.
"""
import ctypes
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import zlib

PR_SET_SPECULATION_CTRL = 53
PR_SPEC_STORE_BYPASS = 0
PR_SPEC_DISABLE = 1 << 2
MB = 1000 * 1000


def text():
    """8 MB of the licences in /usr/share/common-licenses, over and over."""
    folder = "/usr/share/common-licenses"
    data = b"".join(open(os.path.join(folder, name), "rb").read()
                    for name in sorted(os.listdir(folder))
                    if os.path.isfile(os.path.join(folder, name)))
    return (data * (8 * MB // len(data) + 1))[:8 * MB]


def mitigated():
    """In the child, before exec: the mitigation on, for it and brelt."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_SPECULATION_CTRL, PR_SPEC_STORE_BYPASS, PR_SPEC_DISABLE, 0, 0) != 0:
        os._exit(97)


def cpu_time(argv, source, preexec):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(source, "rb") as src, open(os.devnull, "wb") as dst:
        p = subprocess.run(argv, stdin=src, stdout=dst, preexec_fn=preexec, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode == 97:
        sys.exit("mitigation.py: this kernel offers no per-process mitigation of variant 4")
    if p.returncode != 0:
        sys.exit(f"mitigation.py: {argv} exited {p.returncode}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    brelt = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 9
    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, "text")
        stream = os.path.join(work, "text.zz")
        data = text()
        open(plain, "wb").write(data)
        open(stream, "wb").write(zlib.compress(data))
        for mode, argv, source in (("compress", [brelt], plain),
                                   ("decompress", [brelt, "-d"], stream)):
            times = {"as it is": [], "mitigated": []}
            for _ in range(rounds):
                times["as it is"].append(cpu_time(argv, source, None))
                times["mitigated"].append(cpu_time(argv, source, mitigated))
            plain_s = statistics.median(times["as it is"])
            forced_s = statistics.median(times["mitigated"])
            print(f"{mode}: {plain_s:.3f} s of CPU as it is, {forced_s:.3f} s with the "
                  f"mitigation of variant 4: {forced_s / plain_s:.2f} times as long "
                  f"(medians of {rounds} rounds, 8 MB of text)")


if __name__ == "__main__":
    main()
