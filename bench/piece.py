# SPDX-License-Identifier: Zlib
"""The piece size brelt reads and writes, as src/main.cpp sets it, for the
scripts that work as brelt does or sit on its boundaries."""

import os
import re

MAIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "main.cpp")


def piece_size():
    with open(MAIN, encoding="utf-8") as source:
        found = re.search(r"^constexpr unsigned BUFFER_SIZE = (\d+);$", source.read(), re.M)
    if not found:
        raise SystemExit(f"{MAIN} sets no BUFFER_SIZE that bench/piece.py can read")
    return int(found.group(1))


PIECE = piece_size()
