#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""tables.py SOURCE_DIR [--write] [--run TESTS]: what the README and the docs
say of the builds and kernels the suite runs, against tests/builds.tsv and
tests/kernels.tsv, their one source.

The text between a "<!-- begin NAME -->" and an "<!-- end NAME -->" line is
made here from the tables: checked, or with --write, written. The tables of
what each kernel gives are measured, not made: their rows and columns are
checked against tests/kernels.tsv here, and with --run TESTS (the suite's
folder in a build tree of the full tier, once the kernels' cases have run)
their cells against what each kernel's run met (tests/kernel/attempts.py).
Exits 0 where all holds, 1 naming each difference and how to mend it, 77
where --run finds no kernel's run to read. It also holds the README's
summary of the benchmark to docs/performance.md, which bench/render.py
writes from the same run.
"""
import glob
import os
import re
import sys

# The architecture of the machine CI runs on, whose are the builds with no
# Debian architecture of their own ("-").
HOST = "x86-64"
HOST_DEBIAN = "amd64"
# Debian's releases by codename, for "Debian 12's".
RELEASES = {"buster": 10, "bullseye": 11, "bookworm": 12, "trixie": 13, "forky": 14, "duke": 15}
WRITE = ("python3 tests/docs/tables.py . --write (or cmake --build build/check --target "
         "docs-tables)")
MEASURE = ("the kernels' cells come from a full run: cmake --workflow --preset test, then "
           "cmake --build build/test --target kernel-attempts prints them")


def table(path):
    """The rows of a table of the suite's, as {column: cell}, by its heading."""
    columns = None
    rows = []
    with open(path, encoding="utf-8") as file:
        for line in file:
            if line.startswith("# name "):
                columns = line[1:].split()
            elif line.strip() and not line.startswith("#"):
                rows.append(dict(zip(columns, line.split())))
    return rows


def release(codename):
    number = RELEASES.get(codename)
    return f"Debian {number}" if number else f"Debian {codename}"


def words(items):
    items = list(items)
    if len(items) < 2:
        return "".join(items)
    return ", ".join(items[:-1]) + " and " + items[-1]


def host_build(row):
    """How a build of this machine's architecture differs."""
    if row["compiler"] == "-":
        # The tree's own programs: the release's and the sanitized one.
        own = {"release": "optimised",
               "sanitized": "with AddressSanitizer and UndefinedBehaviorSanitizer"}
        return own.get(row["name"], row["name"])
    said = [f"with {row['compiler']}"]
    if row["link"] == "static":
        said.append("linked static")
    for option in row["options"].split(","):
        if option == "BRELT_FILTER=OFF":
            said.append("without the seccomp filter")
        elif option != "-":
            said.append(f"-D{option}")
    return ", ".join(said)


def where_it_runs(builds, kernels):
    """The README's sentence of where brelt is built and tested."""
    linux = [b for b in builds if b["system"] == "linux"]
    parts = [f"on Linux for {HOST} ("
             + "; ".join(host_build(b) for b in linux if b["debian"] == "-") + ")"]
    loader = [b["debian"] for b in linux if b["debian"] != "-" and b["runs"] == "loader"]
    if loader:
        parts.append(f"natively for {words(loader)}")
    qemu = [b["debian"] for b in linux if b["runs"].startswith("qemu-")]
    if qemu:
        parts.append(f"under qemu-user for {words(qemu)}")
    for b in builds:
        if b["system"] == "windows":
            bits = "64-bit" if b["triplet"].startswith("x86_64") else "32-bit"
            parts.append(f"for {bits} Windows under {b['runs']}")
    text = "brelt is built and its whole test suite run " + ", ".join(parts[:-1])
    text += (", and " if len(parts) > 2 else " and ") + parts[-1] if len(parts) > 1 else parts[0]
    if kernels:
        names = [release(k["debian"]) + "'s" for k in kernels]
        names = [names[0]] + [n.removeprefix("Debian ") for n in names[1:]]
        text += (f"; its confinement cases also run on {words(names)} kernels, booted under "
                 "qemu-system")
    return wrap(text + ".")


def wrap(text, width=76):
    lines = [""]
    for word in text.split(" "):
        if lines[-1] and len(lines[-1]) + 1 + len(word) > width:
            lines.append("")
        lines[-1] += (" " if lines[-1] else "") + word
    return "\n".join(lines) + "\n"


def compiler(b):
    if b["system"] == "windows":
        return "`g++-mingw-w64-x86-64`"
    if b["compiler"] == "-":
        return "the configured compiler"
    if b["triplet"] == "-":
        return f"`{'g++' if b['compiler'] == 'gcc' else 'clang++'}`"
    if b["compiler"] == "clang":
        return f"`clang++ --target={b['triplet']}`"
    return f"`g++-{b['triplet']}`"


def builds_table(builds):
    """docs/testing.md's table of every build."""
    out = ["| suite | system | architecture | built with | link | options | run |",
           "|---|---|---|---|---|---|---|"]
    for b in builds:
        arch = "this machine's" if b["debian"] == "-" else b["debian"]
        if b["system"] == "windows":
            arch = "x86-64" if b["triplet"].startswith("x86_64") else b["triplet"]
        options = ", ".join(f"`-D{o}`" for o in b["options"].split(",")) if b["options"] != "-" \
            else ""
        runs = {"native": "natively", "loader": "natively, through its C library's loader"}
        out.append(f"| `{b['name']}.*` | {b['system']} | {arch} | {compiler(b)} | {b['link']} | "
                   f"{options} | {runs.get(b['runs'], '`' + b['runs'] + '`')} |")
    return "\n".join(out) + "\n"


def install(builds):
    """docs/testing.md's commands that install what every build needs, as
    .ci/run installs it."""
    arches = []
    packages = set()
    for b in builds:
        if b["system"] == "windows":
            packages |= {"g++-mingw-w64-x86-64", "libz-mingw-w64-dev", "wine", "wine64"}
            continue
        if b["compiler"] == "clang":
            packages.add("clang")
        if b["triplet"] != "-":
            packages.add(f"g++-{b['triplet']}")
        if b["runs"].startswith("qemu-"):
            packages |= {"qemu-user", "qemu-user-static"}
        if b["debian"] != "-" and b["debian"] not in arches:
            arches.append(b["debian"])
    lines = ["```sh", f"for arch in {' '.join(arches)}; do", "  sudo dpkg --add-architecture $arch",
             "done", "sudo apt-get update"]
    command = "sudo apt-get install"
    for package in sorted(packages):
        if len(command) + 1 + len(package) > 76:
            lines.append(command + " \\")
            command = " "
        command += " " + package
    lines.append(command)
    lines += [f"sh tests/cross-zlib.sh build/cross {' '.join(arches)}",
              "cmake --workflow --preset test", "```"]
    return "\n".join(lines) + "\n"


def generated(source):
    """{(file, name): text} of every text made here."""
    builds = table(f"{source}/tests/builds.tsv")
    kernels = table(f"{source}/tests/kernels.tsv")
    return {
        ("README.md", "where it runs"): where_it_runs(builds, kernels),
        ("docs/testing.md", "builds"): builds_table(builds),
        ("docs/testing.md", "build installs"): install(builds),
    }


def sections(text):
    """{name: (start, end)} of the text between each begin and end line."""
    found = {}
    for begin in re.finditer(r"^<!-- begin (.*?)(?::.*)? -->\n", text, re.M):
        end = re.compile(rf"^<!-- end {re.escape(begin.group(1))} -->$", re.M)
        end = end.search(text, begin.end())
        if end:
            found[begin.group(1)] = (begin.end(), end.start())
    return found


def check_generated(source, write):
    wrong = []
    files = {}
    for (name, section), text in generated(source).items():
        if name not in files:
            with open(f"{source}/{name}", encoding="utf-8") as file:
                files[name] = file.read()
        where = sections(files[name]).get(section)
        if where is None:
            wrong.append(f"{name}: no \"<!-- begin {section} -->\" ... \"<!-- end {section} -->\" "
                         "lines, between which the tables' text goes")
        elif files[name][where[0]:where[1]] != text:
            if write:
                files[name] = files[name][:where[0]] + text + files[name][where[1]:]
            else:
                wrong.append(f"{name}: the text of \"{section}\" is not what tests/builds.tsv and "
                             f"tests/kernels.tsv make of it: run {WRITE}")
    if write:
        for name, text in files.items():
            with open(f"{source}/{name}", encoding="utf-8") as file:
                if file.read() == text:
                    continue
            with open(f"{source}/{name}", "w", encoding="utf-8") as file:
                file.write(text)
    return wrong


def markdown_tables(path, heading):
    """Each table of path whose heading row starts with heading, as rows of
    cells, the heading row first."""
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    found = []
    for i, line in enumerate(lines):
        if line.startswith(heading) and (i == 0 or not lines[i - 1].startswith("|")):
            rows = []
            for row in lines[i:]:
                if not row.startswith("|"):
                    break
                if not re.match(r"^\|(-+\|)+$", row.replace(":", "")):
                    rows.append([c.strip() for c in row.strip("|").split("|")])
            found.append(rows)
    return found


def kernel_layout(source, kernels):
    """The kernel tables' rows and columns: one for each kernel of
    kernels.tsv, in its order, then this machine's."""
    wrong = []
    want = [release(k["debian"]) + "'s" for k in kernels]
    readme = markdown_tables(f"{source}/README.md", "| kernel |")
    if len(readme) != 1:
        wrong.append(f"README: {len(readme)} tables of kernels, where one is wanted")
    for rows in readme[:1]:
        labels = [r[0] for r in rows[1:]]
        if len(labels) != len(want) + 1 or not all(w in label for w, label in zip(want, labels)) \
                or "the machine CI runs on" not in labels[-1]:
            wrong.append(f"README: the kernel table's rows are {labels}; tests/kernels.tsv wants "
                         f"{want} and then the machine CI runs on: {MEASURE}")
    security = f"{source}/docs/security.md"
    for title in ("Landlock alone", "memory switch alone"):
        tables = markdown_tables(security, f"| attempt | {title}: ")
        if len(tables) != 1:
            wrong.append(f"docs/security.md: {len(tables)} tables of \"{title}\" by kernel")
        for rows in tables[:1]:
            if len(rows[0]) != len(kernels) + 2:
                wrong.append(f"docs/security.md: the \"{title}\" table has {len(rows[0]) - 1} "
                             f"kernels, tests/kernels.tsv {len(kernels)} and this machine's: "
                             f"{MEASURE}")
    with open(security, encoding="utf-8") as file:
        prose = file.read()
    for name in want:
        if name not in prose:
            wrong.append(f"docs/security.md: names no kernel of {name}, which tests/kernels.tsv "
                         "has")
    return wrong


def state(doc):
    """What a cell of the README's kernel table claims of a layer."""
    if doc == "none":
        return "none"
    if doc in ("all of it", "yes", "both", "all three") or doc.endswith("all brelt asks for"):
        return "all"
    return "part"


def kernel_cells(source, tests, kernels):
    """The kernel tables' cells against each kernel's run: (status, lines)."""
    tests = os.path.abspath(tests)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kernel"))
    import attempts  # noqa: E402 (tests/kernel's, which reads the runs)
    import tempfile  # noqa: E402
    seen = {}
    columns = []
    for k in kernels:
        run = os.path.join(tests, "kernel", k["name"], "run")
        if not os.path.exists(os.path.join(run, "uname")):
            return 77, [f"skipped: no run of the {k['name']} kernel here ({k['name']}.boot did "
                        "not run): the kernel tables' cells are not checked"]
        with open(os.path.join(run, "uname"), encoding="utf-8") as uname:
            columns.append(uname.read().strip())
        attempts.verdicts(glob.glob(os.path.join(run, "*-*.xml")), seen, columns[-1])
    os.makedirs(os.path.join(tests, "scratch", "tmp"), exist_ok=True)
    scratch = tempfile.mkdtemp(dir=os.path.join(tests, "scratch", "tmp"))
    try:
        columns.append(attempts.here(tests, seen, scratch))
    finally:
        for path in glob.glob(os.path.join(scratch, "*")):
            os.remove(path)
        os.rmdir(scratch)
    versions = [".".join(r.split("-")[0].split(".")[:2]) for r in columns]
    wrong = []
    said = []

    def cells(suite, release):
        return {a: attempts.cell(by[release]) for a, by in seen.get(suite, {}).items()
                if release in by}

    security = f"{source}/docs/security.md"
    titles = dict((title, suite) for suite, title in attempts.LAYERS)
    for title in ("Landlock alone", "memory switch alone"):
        suite = titles[title]
        rows = markdown_tables(security, f"| attempt | {title}: ")[0]
        heading = [rows[0][1].split(": ")[1]] + rows[0][2:]
        checked = [i for i, v in enumerate(versions) if v == heading[i]]
        for i, version in enumerate(versions):
            if i not in checked:
                (wrong if i < len(kernels) else said).append(
                    f"docs/security.md: the \"{title}\" table's column {heading[i]} is not "
                    f"checked: it is for {version} here")
        listed = set()
        for row in rows[1:]:
            for attempt in row[0].split(", "):
                listed.add(attempt)
                for i in checked:
                    found = cells(suite, columns[i]).get(attempt, "not run")
                    if row[1 + i].strip("*") != found:
                        wrong.append(f"docs/security.md: {title}, {attempt} on {versions[i]}: "
                                     f"{row[1 + i]}, where the run met {found}")
        for attempt in seen.get(suite, {}):
            met = {cells(suite, columns[i]).get(attempt) for i in checked}
            if attempt not in listed and len(met) > 1:
                wrong.append(f"docs/security.md: {title}: {attempt} differs by kernel and has no "
                             "row")
    for suite in ("FilterAlone", "LimitsAlone", "SandboxProbe"):
        for i, release in enumerate(columns[:-1]):
            if cells(suite, release) != cells(suite, columns[-1]):
                wrong.append(f"docs/security.md: {suite} on {versions[i]} is not as on this "
                             "machine's kernel, where it says all kernels answer alike")

    readme = markdown_tables(f"{source}/README.md", "| kernel |")[0]
    for i, row in enumerate(readme[1:]):
        if i == len(columns) - 1 and versions[i] not in row[0]:
            said.append(f"README: the kernel table's last row is not checked: it is for "
                        f"{row[0]}, this kernel {versions[i]}")
            continue
        if versions[i] not in row[0]:
            wrong.append(f"README: the kernel table's row {row[0]!r} is for {versions[i]}")
        for suite, doc in zip(("FilterAlone", "LandlockAlone", "MemorySwitchAlone",
                               "LimitsAlone"), row[1:]):
            here, best = cells(suite, columns[i]), cells(suite, columns[-1])
            met = "none" if all(c == "works" for c in here.values()) else \
                "all" if here == best else "part"
            if state(doc) != met:
                wrong.append(f"README: the kernel table gives {row[0]} {doc!r} for {suite}, "
                             f"where the run met {met} of what it holds on {versions[-1]}")
    said += wrong
    if wrong:
        said.append(f"the kernel tables are not what the runs met: {MEASURE}")
    else:
        said.append(f"the kernel tables are what the runs met on {', '.join(versions)}")
    return (1 if wrong else 0), said


def release_programs(source, builds):
    """docs/releases.md names a release program for each Linux architecture
    (release/programs.sh makes one for each)."""
    with open(f"{source}/docs/releases.md", encoding="utf-8") as file:
        row = re.search(r"^\| `brelt-VERSION-linux-ARCH` \|.*$", file.read(), re.M)
    if not row:
        return ["docs/releases.md: no row of `brelt-VERSION-linux-ARCH`"]
    named = set(re.findall(r"`([a-z0-9]+)`", row.group(0)))
    arches = [HOST_DEBIAN if b["debian"] == "-" else b["debian"] for b in builds
              if b["system"] == "linux"]
    return [f"docs/releases.md: the release programs' row names no `{arch}`, which "
            "tests/builds.tsv has: add it, static-pie or static as release/programs.sh makes it"
            for arch in dict.fromkeys(arches) if arch not in named]


def speed(source):
    """The README's summary of the benchmark (bench/render.py writes both
    from one run) holds the figures docs/performance.md has: the same run,
    and brelt's and pigz -p 1's MB/s for each data file and mode."""
    mend = ("write both from one run: cmake --build build/bench --target performance-page "
            "(docs/testing.md, The benchmark)")
    with open(f"{source}/README.md", encoding="utf-8") as file:
        readme = file.read()
    where = sections(readme).get("speed")
    if where is None:
        return ["README.md: no \"<!-- begin speed\" ... \"<!-- end speed -->\" lines, between "
                f"which the benchmark's summary goes: {mend}"]
    summary = readme[where[0]:where[1]]
    page = f"{source}/docs/performance.md"
    with open(page, encoding="utf-8") as file:
        dated = re.search(r"^Measured on (\S+) on ", file.read(), re.M)
    said = re.search(r"^Measured on (\S+) on ", summary, re.M)
    if not dated or not said or said.group(1) != dated.group(1):
        return [f"README.md: the summary of the benchmark is not of the run docs/performance.md "
                f"shows: {mend}"]
    tools = markdown_tables(page, "| data | mode | brelt |")
    if len(tools) != 1:
        return [f"docs/performance.md: {len(tools)} tables of MB/s by tool, not one: {mend}"]
    heading, *rows = tools[0]
    measured = {}
    for row in rows:
        cells = dict(zip(heading, row))
        measured[(cells["data"], cells["mode"])] = (cells["brelt"], cells.get("pigz -p 1", "–"))
    wrong = []
    lines = [line for line in summary.splitlines() if line.startswith("|")]
    table_rows = [line for line in lines[1:]
                  if not re.match(r"^\|(-+\|)+$", line.replace(":", ""))]
    if not table_rows:
        wrong.append(f"README.md: the summary of the benchmark has no table: {mend}")
    for line in table_rows:
        data, *cells = [c.strip() for c in line.strip("|").split("|")]
        for mode, pair in (("compress", tuple(cells[0:2])), ("decompress", tuple(cells[2:4]))):
            if measured.get((data, mode)) != pair:
                wrong.append(f"README.md: brelt and pigz -p 1 {mode}ing {data},"
                             f" {' and '.join(pair)} MB/s, are not docs/performance.md's: {mend}")
    return wrong


def main():
    args = sys.argv[1:]
    if not args or any(a not in ("--write", "--run") for a in args[1:] if a.startswith("-")):
        sys.exit(__doc__)
    source = args[0]
    write = "--write" in args
    run = args[args.index("--run") + 1] if "--run" in args else None
    kernels = table(f"{source}/tests/kernels.tsv")
    wrong = check_generated(source, write) + kernel_layout(source, kernels)
    wrong += release_programs(source, table(f"{source}/tests/builds.tsv"))
    wrong += speed(source)
    if run and not wrong:
        status, said = kernel_cells(source, run, kernels)
        for line in said:
            print(line)
        return status
    for line in wrong:
        print(line)
    if wrong:
        return 1
    print("the builds' and kernels' text is as tests/builds.tsv and tests/kernels.tsv make it,"
          " and the README's speeds are docs/performance.md's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
