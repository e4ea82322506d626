#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""promises.py SOURCE_DIR [CASES]: every case docs/testing.md's promise table
names is one the suite has, so that a case renamed or gone leaves no promise
held by nothing.

A name in the table's case column, in backticks, is a CTest name without its
build: a case of the suite's programs (Prefix/Suite.Name/Param, Suite.Name),
a check (build.hardening, programs.sums), or a kernel's suites (bullseye-*);
* stands for any part. Cases are known from the test sources, as GoogleTest
registers them (TEST, TEST_F, and TEST_P with each INSTANTIATE_TEST_SUITE_P
of its suite); where CASES, a case program, is given and runs, the names it
lists for the build described in the folder it runs in are taken too, so
that a row's parameter is checked where that build has it. Checks are known
from add_test in the tests' CMakeLists.txt, the suites of builds and kernels
from tests/builds.tsv and tests/kernels.tsv.
"""
import fnmatch
import glob
import re
import subprocess
import sys

BEGIN = "<!-- promises -->"
END = "<!-- end promises -->"


def table_names(source):
    """[(line number, name)] of the case column, in backticks."""
    with open(f"{source}/docs/testing.md", encoding="utf-8") as doc:
        lines = doc.read().splitlines()
    if BEGIN not in lines or END not in lines:
        sys.exit(f"promises.py: docs/testing.md has no {BEGIN} ... {END} table")
    names = []
    for number in range(lines.index(BEGIN) + 1, lines.index(END)):
        cells = lines[number].split("|")
        if len(cells) < 4 or set(cells[2].strip()) <= set("-"):
            continue
        for name in re.findall(r"`([^`]+)`", cells[2]):
            if re.fullmatch(r"[A-Za-z0-9_*-]+([./][A-Za-z0-9_*.-]+)*", name) and \
                    re.search(r"[./]|-\*", name):
                names.append((number + 1, name))
    return names


def source_cases(source):
    """Prefix/Suite.Name or Suite.Name of every case the sources register,
    and the parameterised ones as a pattern over their parameters."""
    text = ""
    for path in sorted(glob.glob(f"{source}/tests/*.cpp")):
        with open(path, encoding="utf-8") as file:
            text += file.read()
    prefixes = {}
    for prefix, suite in re.findall(r"INSTANTIATE_TEST_SUITE_P\(\s*(\w+),\s*(\w+)", text):
        prefixes.setdefault(suite, []).append(prefix)
    cases = []
    for kind, suite, name in re.findall(r"\b(TEST|TEST_F|TEST_P)\((\w+),\s*(\w+)\)", text):
        if kind == "TEST_P":
            cases += [f"{p}/{suite}.{name}/*" for p in prefixes.get(suite, [])]
        else:
            cases.append(f"{suite}.{name}")
    return cases


def listed_cases(program):
    """The full names CASES lists for the build it runs beside, if it runs."""
    try:
        listing = subprocess.run([program, "--gtest_list_tests"], capture_output=True,
                                 text=True, timeout=60, check=True).stdout
    except (OSError, subprocess.SubprocessError):
        return []
    cases, suite = [], ""
    for line in listing.splitlines():
        if not line.startswith(" "):
            suite = line.strip()
        elif line.strip():
            cases.append(suite + line.split("#")[0].strip())
    return cases


def checks(source):
    """The checks' CTest names, a variable in one standing for any part."""
    found = []
    for path in glob.glob(f"{source}/tests/**/CMakeLists.txt", recursive=True):
        with open(path, encoding="utf-8") as file:
            for name in re.findall(r"add_test\(NAME\s+([^\s)]+)", file.read()):
                found.append(re.sub(r"\$\{[^}]*\}", "*", name))
    return [name for name in found if name != "*"]


def first_column(path):
    """The names a table of the tests' (builds.tsv, kernels.tsv) gives."""
    with open(path, encoding="utf-8") as table:
        return [line.split()[0] for line in table if line.strip() and not line.startswith("#")]


def held(name, cases, listed, tests, suites):
    """Whether a name of the table is something the suite has."""
    if any(fnmatch.fnmatchcase(case, name) for case in listed):
        return True
    for case in cases:
        if fnmatch.fnmatchcase(name, case) or fnmatch.fnmatchcase(case, name):
            # Where this build lists the suite, it lists each parameter, and
            # the name is not among them; elsewhere the sources name no
            # parameter, and the suite's case is what can be checked.
            return not any(fnmatch.fnmatchcase(entry, case) for entry in listed)
    for test in tests:
        if fnmatch.fnmatchcase(name, test) or fnmatch.fnmatchcase(test, name):
            return True
    # A build's suite (filterless.*) or a kernel's (bullseye-*).
    suite = re.fullmatch(r"([A-Za-z0-9_]+)[.-]\*", name)
    return bool(suite) and suite.group(1) in suites


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: promises.py SOURCE_DIR [CASES]")
    source = sys.argv[1]
    listed = listed_cases(sys.argv[2]) if len(sys.argv) == 3 else []
    cases, tests = source_cases(source), checks(source)
    suites = [name for table in ("builds", "kernels")
              for name in first_column(f"{source}/tests/{table}.tsv")]
    names = table_names(source)
    if not names:
        sys.exit("promises.py: docs/testing.md's promise table names no case")
    missing = [(n, name) for n, name in names if not held(name, cases, listed, tests, suites)]
    for number, name in missing:
        print(f"docs/testing.md:{number}: {name} is no case or test the suite has")
    if missing:
        sys.exit(1)
    print(f"promises.py: all {len(names)} names of the promise table are the suite's")


if __name__ == "__main__":
    main()
