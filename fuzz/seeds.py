#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""seeds.py BRELT CORPUS_DIR OUT_DIR: starting inputs for fuzzing brelt -d.

The corpus files compressed by brelt (where the corpus is there), and small
streams at the edges of the format: empty and one-byte payloads, every level
and strategy, small windows, a preset dictionary, trailing data, a stream cut
short and one with a wrong check value.
"""

import os
import subprocess
import sys
import zlib


def edge_streams():
    text = b"the stream of bytes flows through a pipe and out again " * 40

    def z(data, level=6, wbits=15, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None):
        c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy, *([zdict] if zdict else []))
        return c.compress(data) + c.flush()
    yield "empty", z(b"")
    yield "one-byte", z(b"x")
    for level in (0, 1, 9):
        yield f"level-{level}", z(text, level)
    for name, s in (("fixed", zlib.Z_FIXED), ("huffman", zlib.Z_HUFFMAN_ONLY),
                    ("rle", zlib.Z_RLE), ("filtered", zlib.Z_FILTERED)):
        yield f"strategy-{name}", z(text, 6, 15, s)
    yield "window-9", z(text, 6, 9)
    yield "dictionary", z(text, 6, 15, zlib.Z_DEFAULT_STRATEGY, b"stream of bytes")
    good = z(text)
    yield "trailing", good + b"after the end"
    yield "two-streams", good + z(b"second")
    yield "cut-short", good[:-1]
    yield "wrong-check", good[:-1] + bytes([good[-1] ^ 1])
    yield "zeros-64k", z(bytes(65536), 9)


def main(brelt, corpus, out):
    os.makedirs(out, exist_ok=True)
    for name, data in edge_streams():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    names = sorted(os.listdir(corpus)) if os.path.isdir(corpus) else []
    for name in names:
        with open(os.path.join(corpus, name), "rb") as src, \
             open(os.path.join(out, name + ".z"), "wb") as dst:
            subprocess.run([brelt], stdin=src, stdout=dst, check=True)
    print(f"seeds: {len(list(edge_streams()))} edge streams, {len(names)} corpus files"
          + ("" if names else f" ({corpus} is not there)"))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
