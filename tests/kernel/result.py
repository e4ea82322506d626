#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""result.py CASE RUN BUILD: the outcome of the case CASE (Suite.Case) as
the build BUILD ran it in a guest, from the gtest XML of its runs there,
RUN/BUILD-*.xml (boot.sh, guest.sh): exit 0 where it passed; 77 where it
skipped, with its reason on lines that begin "skipped: ", as check.sh keeps
them; 1 where it failed, with its failures, or where no run has it."""

import glob
import sys
import xml.etree.ElementTree as ElementTree


def main():
    case, run, build = sys.argv[1:4]
    suite, _, name = case.partition(".")
    files = sorted(glob.glob(f"{run}/{build}-*.xml"))
    for path in files:
        for test in ElementTree.parse(path).getroot().iter("testcase"):
            if test.get("classname") != suite or test.get("name") != name:
                continue
            failures = test.findall("failure")
            skipped = test.find("skipped")
            if failures:
                for failure in failures:
                    print(failure.text or failure.get("message"))
                return 1
            if test.get("result") == "skipped" or skipped is not None:
                # The first line says where the case skipped.
                message = skipped.get("message", "") if skipped is not None else ""
                lines = message.split("\n")[1:] or ["no reason given"]
                for line in lines:
                    print(f"skipped: {line}")
                return 77
            if test.get("status") != "run" or test.get("result") != "completed":
                print(f"{case}: status {test.get('status')}, result {test.get('result')}")
                return 1
            print(f"{case}: passed in the guest, {test.get('time')} s")
            return 0
    print(f"{case}: in none of the {build} runs ({len(files)} in {run})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
