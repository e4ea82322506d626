#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks brelt against a decoder that shares none of its code.

    oracle.py decompress BRELT FILE...   brelt -d on each file
    oracle.py compress BRELT COUNT [FILE...]
                                          brelt on COUNT generated inputs and
                                          on each file, decoded back
    oracle.py mutate BRELT COUNT FILE...  brelt -d on COUNT damaged copies of
                                          the files: bits flipped, bytes
                                          changed, cut, spliced, repeated

The independent decoder is libdeflate, a separate implementation of the zlib
format. It decodes a stream whole or not at all, so where brelt rightly fails
on a stream whose deflate data is damaged part-way, the start of the true data
comes from Python's zlib module, fed one byte at a time. brelt -d sums the
Adler-32 check value with libdeflate's own function, so libdeflate's verdict
on a stream is held to zlib's too, which sums it with zlib's: where the two
disagree, that is a disagreement as well.

Every input must end in exit 0 or 253; with 0, brelt's output is exactly the
first stream's data; with 253, it is no more than the start of it. A crash, a
hang, another exit status or other output is a disagreement. Prints a summary
and exits 1 on any disagreement.
"""

import ctypes
import ctypes.util
import os
import random
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from piece import PIECE  # noqa: E402 (found only once the path is set)

TIMEOUT = 20  # seconds; far beyond any input here
LIMIT = 1 << 28  # the largest output the oracle decodes
BAD_DATA = b"brelt: invalid or incomplete deflate data\n"


class Libdeflate:
    SUCCESS, BAD_DATA, SHORT_OUTPUT, INSUFFICIENT_SPACE = range(4)

    def __init__(self):
        name = ctypes.util.find_library("deflate") or "libdeflate.so.0"
        lib = ctypes.CDLL(name)
        lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
        for f in (lib.libdeflate_zlib_decompress_ex, lib.libdeflate_deflate_decompress_ex):
            f.restype = ctypes.c_int
            f.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                          ctypes.c_void_p, ctypes.c_size_t,
                          ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)]
        self.lib = lib
        self.d = ctypes.c_void_p(lib.libdeflate_alloc_decompressor())

    def _decode(self, f, data):
        """(result, output) for the first stream in data, growing the output
        buffer up to LIMIT; result None if the output would be larger."""
        size = max(1 << 16, 8 * len(data))
        while True:
            out = ctypes.create_string_buffer(size)
            used_in, used_out = ctypes.c_size_t(), ctypes.c_size_t()
            r = f(self.d, data, len(data), out, size, ctypes.byref(used_in), ctypes.byref(used_out))
            if r != self.INSUFFICIENT_SPACE:
                return r, out.raw[:used_out.value] if r == self.SUCCESS else b""
            if size >= LIMIT:
                return None, b""
            size = min(size * 4, LIMIT)

    def zlib(self, data):
        return self._decode(self.lib.libdeflate_zlib_decompress_ex, data)

    def raw(self, data):
        return self._decode(self.lib.libdeflate_deflate_decompress_ex, data)


def partial(data):
    """What zlib produces from data before it finds the error."""
    d = zlib.decompressobj()
    out = []
    size = 0
    try:
        for i in range(len(data)):
            out.append(d.decompress(data[i:i + 1]))
            size += len(out[-1])
            if d.eof or size > LIMIT:
                break
    except zlib.error:
        pass
    return b"".join(out)


def zlib_verdict(data):
    """Whether Python's zlib takes the first stream in data as whole and
    valid, its check value summed and compared by zlib itself, and what it
    decodes; None for a stream whose data would be larger than LIMIT."""
    d = zlib.decompressobj()
    try:
        out = d.decompress(data, LIMIT + 1)
    except zlib.error:
        return False, b""
    if len(out) > LIMIT:
        return None, b""
    return d.eof, out


def reserved_symbol(data):
    """Whether zlib stops at a literal/length symbol that no block may hold:
    with zlib's complete code tables, only 286 or 287 in a fixed-code block."""
    try:
        zlib.decompressobj().decompress(data)
    except zlib.error as e:
        return "invalid literal/length code" in str(e)
    return False


def run(brelt, args, data):
    try:
        p = subprocess.run([brelt] + args, input=data, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    return p


class Tally:
    def __init__(self):
        self.counts = {}
        self.bad = []

    def add(self, kind):
        self.counts[kind] = self.counts.get(kind, 0) + 1

    def disagree(self, name, why):
        self.add("disagreements")
        self.bad.append(f"{name}: {why}")

    def report(self, what):
        parts = ", ".join(f"{v} {k}" for k, v in sorted(self.counts.items()))
        print(f"{what}: {parts}")
        for line in self.bad[:20]:
            print("  " + line)
        return 1 if self.bad else 0


def check_decompress(lib, brelt, name, data, tally):
    p = run(brelt, ["-d"], data)
    if p is None:
        return tally.disagree(name, "hang")
    if p.returncode < 0:
        return tally.disagree(name, f"killed by signal {-p.returncode}")
    verdict, expected = lib.zlib(data)
    if verdict is None:
        return tally.add("too large to check")
    if verdict == lib.SUCCESS and p.returncode == 253 and reserved_symbol(data):
        # libdeflate decodes the reserved length symbols 286 and 287 of a
        # fixed-code block as if they were 285; RFC 1951 (3.2.6) says they
        # never occur, and zlib rejects them. brelt is right to refuse.
        tally.add("reserved length symbol, refused")
        if p.stderr != BAD_DATA or not expected.startswith(p.stdout):
            return tally.disagree(name, "reserved length symbol, wrong refusal")
        return None
    valid, decoded = zlib_verdict(data)
    if valid is not None and valid != (verdict == lib.SUCCESS):
        return tally.disagree(name, f"libdeflate's verdict {verdict}, and zlib's"
                                    f" {'valid' if valid else 'invalid'}")
    if verdict == lib.SUCCESS:
        tally.add("valid")
        if valid and decoded != expected:
            return tally.disagree(name, "libdeflate and zlib decode it to other bytes")
        if p.returncode != 0 or p.stderr:
            return tally.disagree(name, f"valid stream, exit {p.returncode} {p.stderr!r}")
        if p.stdout != expected:
            return tally.disagree(name,
                                  f"valid stream, {len(p.stdout)} bytes out of {len(expected)}")
        return None
    tally.add("invalid")
    if p.returncode != 253 or p.stderr != BAD_DATA:
        return tally.disagree(name, f"invalid stream, exit {p.returncode} {p.stderr!r}")
    # The true data, as far as it goes: the whole deflate data where only the
    # trailer is wrong or missing, else what a decoder gives before the error.
    body, start = lib.raw(data[2:]) if len(data) > 2 else (lib.BAD_DATA, b"")
    if body != lib.SUCCESS:
        start = partial(data)
    if not start.startswith(p.stdout):
        return tally.disagree(name, f"invalid stream, {len(p.stdout)} bytes out are not "
                                    f"the start of the {len(start)} bytes decodable")
    return None


def check_compress(lib, brelt, name, data, tally):
    p = run(brelt, [], data)
    if p is None:
        return tally.disagree(name, "hang")
    if p.returncode != 0 or p.stderr:
        return tally.disagree(name, f"exit {p.returncode} {p.stderr!r}")
    verdict, back = lib.zlib(p.stdout)
    if verdict != lib.SUCCESS or back != data or p.stdout[:2] != b"\x78\x9c":
        return tally.disagree(name, f"{len(data)} bytes do not come back")
    tally.add("round trips")
    return None


WORDS = b"the stream of bytes flows through a pipe and out again while zlib finds".split()


def generated(count, seed=1):
    """Inputs of many shapes, with sizes around brelt's pieces."""
    rng = random.Random(seed)
    edges = [0, 1, 2, PIECE - 1, PIECE, PIECE + 1, 2 * PIECE - 1, 2 * PIECE, 2 * PIECE + 1,
             4 * PIECE, 3 * PIECE + 7]
    for i in range(count):
        size = edges[i] if i < len(edges) else rng.choice(
            [rng.randrange(64), rng.randrange(70000), rng.randrange(400000)])
        shape = i % 5
        if shape == 0:
            yield f"noise-{size}", rng.randbytes(size)
        elif shape == 1:
            text = b" ".join(rng.choice(WORDS) for _ in range(size // 3 + 1))
            yield f"text-{size}", text[:size]
        elif shape == 2:
            yield f"runs-{size}", b"".join(bytes([rng.randrange(256)]) * rng.randrange(1, 600)
                                           for _ in range(size // 300 + 1))[:size]
        elif shape == 3:
            yield f"byte-{size}", bytes([rng.randrange(256)]) * size
        else:
            half = rng.randbytes(size // 2)
            yield f"mixed-{size}", (half + b"".join(rng.choice(WORDS) for _ in range(size)))[:size]


def mutants(streams, count, seed=2):
    """Damaged copies of the streams, each checked whole by the oracle."""
    rng = random.Random(seed)
    for i in range(count):
        name, data = rng.choice(streams)
        data = bytearray(data)
        for _ in range(rng.choice([1, 1, 1, 2, 4, 16])):
            how = rng.randrange(6)
            at = rng.randrange(len(data) + 1)
            if how == 0 and data:
                data[at % len(data)] ^= 1 << rng.randrange(8)
            elif how == 1 and data:
                data[at % len(data)] = rng.randrange(256)
            elif how == 2:
                del data[at:]
            elif how == 3:
                other = rng.choice(streams)[1]
                start = rng.randrange(len(other) + 1)
                data[at:] = other[start:start + rng.randrange(1, 4096)]
            elif how == 4:
                data[at:at] = data[at:at + rng.randrange(1, 64)] * rng.randrange(1, 8)
            else:
                del data[at:at + rng.randrange(1, 64)]
        yield f"mutant {i} of {name}", bytes(data)


def main(argv):
    if len(argv) < 3 or argv[0] not in ("decompress", "compress", "mutate"):
        print(__doc__, file=sys.stderr)
        return 2
    lib = Libdeflate()
    mode, brelt = argv[0], argv[1]
    tally = Tally()
    if mode == "decompress":
        for path in argv[2:]:
            with open(path, "rb") as f:
                check_decompress(lib, brelt, path, f.read(), tally)
        return tally.report(f"brelt -d on {len(argv) - 2} inputs")
    if mode == "mutate":
        streams = [(p, open(p, "rb").read()) for p in argv[3:]]
        for name, data in mutants(streams, int(argv[2])):
            check_decompress(lib, brelt, name, data, tally)
        return tally.report(f"brelt -d on {argv[2]} damaged streams")
    for name, data in generated(int(argv[2])):
        check_compress(lib, brelt, name, data, tally)
    for path in argv[3:]:
        with open(path, "rb") as f:
            check_compress(lib, brelt, path, f.read(), tally)
    return tally.report(f"brelt on {int(argv[2]) + len(argv) - 3} inputs")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
