#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""pyzlib.py [-d]: standard input to a zlib stream on standard output, or
with -d back, with Python's zlib module in pieces of brelt's size (16 KiB):
the few lines a user would write instead of installing a tool."""

import sys
import zlib

from piece import PIECE

decompress = sys.argv[1:] == ["-d"]
z = zlib.decompressobj() if decompress else zlib.compressobj()
read, write = sys.stdin.buffer.read, sys.stdout.buffer.write
while piece := read(PIECE):
    write(z.decompress(piece) if decompress else z.compress(piece))
write(z.flush())
if decompress and not z.eof:
    sys.exit("pyzlib.py: the zlib stream is incomplete")
