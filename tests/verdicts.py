#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""What each layer of brelt's confinement refused, as the cases measured it.

    python3 tests/verdicts.py BUILD_TREE/tests/scratch/verdicts/BUILD

prints, as a Markdown table, each attempt the probe made at brelt's first
read against each layer alone and all of them together: the error that
refused it, SIGSEGV where it faulted, "works" where it was let through, and
"n/a" where the probe could not make it even before main, or no case of
that column ran. The suite keeps a file of verdicts for each probe run (its
confinement cases, in their scratch folder).
"""
import os
import sys

COLUMNS = [
    ("Landlock alone", "Layers%LandlockAlone.Holds%"),
    ("filter alone", "Layers%FilterAlone.Holds%"),
    ("memory switch alone", "Layers%MemorySwitchAlone.Holds%"),
    ("limits alone", "Layers%LimitsAlone.Holds%"),
    ("all together", "Attempts%SandboxProbe.RefusedFromTheFirstRead%"),
]


def read(path):
    seen = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            when, what, verdict = line.rstrip("\n").split(" ", 2)
            seen[(when, what)] = verdict
    return seen


def cell(verdict):
    if verdict == "ok":
        return "**works**"
    if verdict.startswith("refused "):
        return verdict[len("refused "):]
    return verdict


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    runs = {name: read(os.path.join(folder, name))
            for name in sorted(os.listdir(folder))}
    attempts = []
    table = {}
    for title, prefix in COLUMNS:
        for name, seen in runs.items():
            if not name.startswith(prefix) or name.endswith("stdin_closed"):
                continue
            for (when, what), verdict in seen.items():
                if what not in attempts:
                    attempts.append(what)
                if when != "read" or seen.get(("load", what)) != "ok":
                    continue
                table.setdefault((what, title), cell(verdict))
    print("| attempt | " + " | ".join(title for title, _ in COLUMNS) + " |")
    print("|---|" + "---|" * len(COLUMNS))
    for what in attempts:
        cells = [table.get((what, title), "n/a") for title, _ in COLUMNS]
        if any(c != "n/a" for c in cells):
            print(f"| {what} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
