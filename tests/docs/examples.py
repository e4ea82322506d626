#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""examples.py SOURCE_DIR: each command of the manual page's EXAMPLES is one
the README's transcripts run (Examples/Readme, tests/command_line_test.cpp),
so that an example edited in one alone fails, and none of the manual page's
goes untried."""
import re
import sys


def readme(source):
    """The commands of the README's console blocks, each without the comment
    on its last line."""
    commands = []
    with open(f"{source}/README.md", encoding="utf-8") as file:
        blocks = re.findall(r"^( *)```console.*?\n(.*?)^\1```$", file.read(), re.S | re.M)
    for indent, block in blocks:
        for line in block.splitlines():
            line = line.removeprefix(indent)
            if line.startswith("$ "):
                commands.append(line[2:])
            elif line.startswith("> ") and commands:
                commands[-1] += "\n" + line[2:]
    return [re.sub(r" +# [^\n]*$", "", c) for c in commands]


def manual(source):
    """The commands of the manual page's EXAMPLES, as a shell reads them."""
    with open(f"{source}/man/brelt.1.in", encoding="utf-8") as file:
        text = file.read()
    section = re.search(r"^\.SH EXAMPLES\n(.*?)(?=^\.SH )", text, re.S | re.M)
    if not section:
        sys.exit("examples.py: the manual page has no EXAMPLES")
    commands = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE$", section.group(1), re.S | re.M):
        block = block.replace("\\-", "-").replace("\\e", "\\")
        for line in block.splitlines():
            if commands and commands[-1].endswith("\\"):
                commands[-1] += "\n" + line
            else:
                commands.append(line)
    return commands


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ran = readme(sys.argv[1])
    missing = [c for c in manual(sys.argv[1]) if c not in ran]
    for command in missing:
        print(f"manual page: EXAMPLES has {command!r}, which no transcript of the README runs")
    if missing:
        return 1
    print(f"the manual page's examples are among the {len(ran)} commands the README runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
