#!/bin/sh
# SPDX-License-Identifier: Zlib
# check.sh SKIPPED NAME COMMAND [ARG...]: runs a check that is not a case of
# the suite's programs, and passes on its output and exit status. Where it
# exits 77, skipped, the reason it gave ("skipped: WHY") is kept as
# SKIPPED/NAME (a % for each / in NAME, as the cases' are kept), beside the
# cases', for the run's summary (tests/skips.cmake).
dir=${1:?usage: check.sh SKIPPED NAME COMMAND [ARG...]}
name=${2:?usage: check.sh SKIPPED NAME COMMAND [ARG...]}
shift 2
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -eq 77 ]; then
  mkdir -p "$dir"
  { echo "$name"; printf '%s\n' "$out" | sed -n 's/^skipped: //p'; } >"$dir/$(echo "$name" | tr / %)"
fi
exit "$status"
