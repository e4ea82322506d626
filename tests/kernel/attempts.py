#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""attempts.py TESTS [--layers]: what each of the probe's attempts met at
brelt's first read, on each kernel, as tables in Markdown: one for each suite
of attempts (SandboxProbe, every layer at once; LandlockAlone, FilterAlone,
MemorySwitchAlone, LimitsAlone, one layer alone; RefusedStep, ...), a row for
each attempt and a column for each kernel; or, with --layers, one table for
this machine's kernel, a column for each layer alone and one for all of them
together. TESTS is
the suite's folder in the build tree. The kernels booted under qemu-system
are read from their last boot (kernel/KERNEL/run, as boot.sh leaves it); this
machine's own is run here, each of its builds' cases of attempts, with the
case program TESTS/brelt_tests. A cell gives the verdict, "works" or the
error or signal that refused it, for x86-64 and i386 alike, or for each where
they differ."""

import glob
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

BUILDS = {"release": "x86-64", "i386": "i386"}
CASES = "Attempts/*:Layers/*:Steps/*"
# The suites of one layer alone, and of all together, with their titles.
LAYERS = [("LandlockAlone", "Landlock alone"), ("FilterAlone", "filter alone"),
          ("MemorySwitchAlone", "memory switch alone"), ("LimitsAlone", "limits alone"),
          ("SandboxProbe", "all together")]


def verdicts(paths, seen, kernel):
    """Adds each attempt's verdict in the XML files paths to seen, as
    seen[suite][attempt][kernel][build] = {verdicts}."""
    for path in paths:
        build = BUILDS.get(os.path.basename(path).rsplit("-", 1)[0])
        if build is None:
            continue
        for test in ElementTree.parse(path).getroot().iter("testcase"):
            suite = test.get("classname", "").split("/")[-1]
            for prop in test.iter("property"):
                cell = seen.setdefault(suite, {}).setdefault(prop.get("name"), {})
                cell.setdefault(kernel, {}).setdefault(build, set()).add(prop.get("value"))


def here(tests, seen, scratch):
    """This machine's own kernel: its builds' cases of attempts, run now."""
    kernel = os.uname().release
    paths = []
    for build in BUILDS:
        folder = os.path.join(tests, "builds", build)
        if not os.path.exists(os.path.join(folder, "brelt-build")):
            continue
        out = os.path.join(scratch, f"{build}-0.xml")
        subprocess.run([os.path.join(tests, "brelt_tests"), f"--gtest_filter={CASES}",
                        f"--gtest_output=xml:{out}"], cwd=folder, stdout=subprocess.DEVNULL,
                       check=False)
        paths.append(out)
    verdicts(paths, seen, kernel)
    return kernel


def word(verdict):
    if verdict == "ok":
        return "works"
    return verdict.removeprefix("refused ")


def cell(builds):
    words = {build: " / ".join(sorted(word(v) for v in found)) for build, found in builds.items()}
    if len(set(words.values())) == 1:
        return next(iter(words.values()))
    return "; ".join(f"{build}: {w}" for build, w in sorted(words.items()))


def order(release):
    return [int(part) if part.isdigit() else 0 for part in release.split("-")[0].split(".")]


def layers(seen, kernel):
    """One kernel's table: an attempt to a row, a layer to a column."""
    attempts = []
    for suite, _ in LAYERS:
        attempts += [a for a in seen.get(suite, {}) if a not in attempts]
    print("| attempt | " + " | ".join(title for _, title in LAYERS) + " |")
    print("|---|" + "---|" * len(LAYERS))
    for attempt in sorted(attempts):
        cells = []
        for suite, _ in LAYERS:
            found = seen.get(suite, {}).get(attempt, {}).get(kernel)
            cells.append(cell(found) if found else "n/a")
        print(f"| {attempt} | " + " | ".join(cells) + " |")


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["--layers"]):
        sys.exit(__doc__)
    tests = os.path.abspath(sys.argv[1])
    seen = {}
    kernels = {}
    for run in glob.glob(os.path.join(tests, "kernel", "*", "run")):
        with open(os.path.join(run, "uname"), encoding="utf-8") as uname:
            release = uname.read().strip()
        kernels[release] = os.path.basename(os.path.dirname(run))
        verdicts(glob.glob(os.path.join(run, "*-*.xml")), seen, release)
    scratch = tempfile.mkdtemp(dir=os.path.join(tests, "scratch", "tmp"))
    try:
        kernels[here(tests, seen, scratch)] = "this machine's"
    finally:
        for path in glob.glob(os.path.join(scratch, "*")):
            os.remove(path)
        os.rmdir(scratch)
    if sys.argv[2:] == ["--layers"]:
        layers(seen, os.uname().release)
        return
    columns = sorted(kernels, key=order)
    for suite, attempts in seen.items():
        print(f"\n{suite}, at brelt's first read:\n")
        print("| attempt | " + " | ".join(f"{r} ({kernels[r]})" for r in columns) + " |")
        print("|---|" + "---|" * len(columns))
        for attempt, by_kernel in attempts.items():
            cells = [cell(by_kernel[r]) if r in by_kernel else "not run" for r in columns]
            print(f"| {attempt} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
