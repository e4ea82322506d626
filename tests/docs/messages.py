#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""messages.py SOURCE_DIR ZLIB_H: the messages and exit statuses the README,
the manual page, the docs, the fuzzing oracle and the scripts of the tests
quote are the program's own, and none of the program's is missing from the
README's table or the manual page.

The program's are read from src/main.cpp, as the compiler reads them: the
usage line main writes, with status 1, and each line report_error writes
after its prefix for a result code, whose status is that code as a POSIX
shell shows it (zlib.h gives the codes' values). Besides those, the README's
table and the manual page may list 0, for success, and the README 141, a
shell's status for SIGPIPE, which is no status of brelt's own.
"""
import glob
import re
import sys

# Statuses that are not a result code's, with what stands beside them.
OTHERS = {0: None, 141: None}


def program(source, zlib_h):
    """{message: status} as src/main.cpp writes them."""
    codes = {}
    with open(zlib_h, encoding="utf-8") as header:
        for name, value in re.findall(r"#define\s+(Z_[A-Z_]+)\s+\(?(-?\d+)\)?", header.read()):
            codes[name] = int(value)
    with open(f"{source}/src/main.cpp", encoding="utf-8") as file:
        text = file.read()
    found = {}
    usage = re.search(r'say\("(brelt usage: [^"]*)\\n"\);\s*return 1;', text)
    if not usage:
        sys.exit("messages.py: src/main.cpp writes no usage line that returns 1")
    found[usage.group(1)] = 1
    body = re.search(r"void report_error\(int code\)\n\{(.*?)\n\}", text, re.S)
    if not body:
        sys.exit("messages.py: src/main.cpp has no report_error")
    prefix = None
    current = []
    for line in body.group(1).splitlines():
        case = re.search(r"case (Z_[A-Z_]+):", line)
        said = re.search(r'say\("([^"]*)"\)', line)
        if case:
            current.append(codes[case.group(1)])
        elif "break;" in line:
            current = []
        elif said and prefix is None:
            prefix = said.group(1)
        elif said:
            if len(current) != 1:
                sys.exit(f"messages.py: {said.group(1)!r} is written for codes {current}")
            found[prefix + said.group(1).removesuffix("\\n")] = current[0] % 256
    return found


def readme(source):
    """{(status, message or None)} from the README's table of statuses."""
    rows = set()
    quoted = set()
    with open(f"{source}/README.md", encoding="utf-8") as file:
        text = file.read()
    for line in text.splitlines():
        row = re.match(r"\|\s*(\d+)\s*\|\s*(\S+)\s*\|\s*(.*?)\s*\|", line)
        if row:
            message = re.match(r"`(.*)`$", row.group(3))
            rows.add((int(row.group(1)), message.group(1) if message else None))
    # Every message the README quotes anywhere: in backquotes, and as a line
    # of what its transcripts show.
    quoted.update(re.findall(r"`(brelt(?: usage)?: [^`]*)`", text))
    quoted.update(re.findall(r"^ *(brelt(?: usage)?: .*)$", text, re.M))
    return rows, quoted


def manual(source):
    """The statuses of EXIT STATUS and the messages of DIAGNOSTICS."""
    with open(f"{source}/man/brelt.1.in", encoding="utf-8") as file:
        text = file.read()
    sections = dict(re.findall(r"^\.SH (.*?)\n(.*?)(?=^\.SH |\Z)", text, re.S | re.M))
    statuses = {int(s) for s in re.findall(r"^\.TP\n\.B (\d+)$", sections["EXIT STATUS"], re.M)}
    messages = {m.replace("\\-", "-") for m in
                re.findall(r'^\.TP\n\.B "(.*)"$', sections["DIAGNOSTICS"], re.M)}
    return statuses, messages


# Besides the README and the manual page, every file that quotes a message.
QUOTERS = ["docs/*.md", "fuzz/*.py", "bench/*.py", "bench/*.sh", "tests/*.sh",
           "tests/release/*.sh", "tests/kernel/*.sh", "tests/kernel/*.py", "tests/README.md"]
QUOTE = r"""["'`](brelt(?: usage)?: [^"'`\n]*?)(?:\\n)?\n?["'`]"""


def quoters(source):
    """{file: [(message, status or None)]}: each message a file quotes, with
    the status given beside it (a script's expect NAME STATUS "MESSAGE", or
    prose's "MESSAGE", exit STATUS)."""
    found = {}
    for pattern in QUOTERS:
        for path in sorted(glob.glob(f"{source}/{pattern}")):
            with open(path, encoding="utf-8") as file:
                text = file.read()
            name = path[len(source) + 1:]
            quotes = []
            for match in re.finditer(QUOTE, text):
                before = text[max(0, match.start() - 40):match.start()]
                after = text[match.end():match.end() + 20]
                status = re.search(r"expect \"[^\"]*\" (\d+) $", before)
                status = status or re.match(r",? exit (\d+)", after)
                quotes.append((match.group(1), int(status.group(1)) if status else None))
            if quotes:
                found[name] = quotes
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, zlib_h = sys.argv[1:]
    ours = program(source, zlib_h)
    wrong = []

    rows, quoted = readme(source)
    want = {(status, message) for message, status in ours.items()}
    want |= {(status, message) for status, message in OTHERS.items()}
    for status, message in sorted(rows - want, key=str):
        wrong.append(f"README: the table has {status} {message!r}, which brelt does not have")
    for status, message in sorted(want - rows, key=str):
        wrong.append(f"README: the table lacks {status} {message!r}")
    for message in sorted(quoted - set(ours)):
        wrong.append(f"README: quotes {message!r}, which brelt does not write")

    statuses, messages = manual(source)
    for status in sorted(statuses - set(ours.values()) - {0}):
        wrong.append(f"manual page: EXIT STATUS has {status}, which brelt does not have")
    for status in sorted(set(ours.values()) | {0}):
        if status not in statuses:
            wrong.append(f"manual page: EXIT STATUS lacks {status}")
    for message in sorted(messages ^ set(ours)):
        side = "has" if message in messages else "lacks"
        wrong.append(f"manual page: DIAGNOSTICS {side} {message!r}")

    for name, quotes in quoters(source).items():
        for message, status in quotes:
            if message not in ours:
                wrong.append(f"{name}: quotes {message!r}, which brelt does not write")
            elif status is not None and status != ours[message]:
                wrong.append(f"{name}: gives {message!r} status {status}, where brelt's is "
                             f"{ours[message]}")

    for line in wrong:
        print(line)
    if wrong:
        return 1
    print(f"{len(ours)} messages and {len(set(ours.values()))} statuses, each where it is quoted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
