#!/bin/sh
# SPDX-License-Identifier: Zlib
# skips-test.sh SKIPS_CMAKE: the summary at the end of a run gives each reason
# once, with the tests it held back, one table's cases on one line, and
# counts them: tried on skips as the cases and check.sh keep them.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%s\n' 'release.Files/Corpus.RoundTrips/a' 'no corpus is set' >"$dir/1"
printf '%s\n' 'release.Files/Corpus.RoundTrips/b' 'no corpus is set' >"$dir/2"
printf '%s\n' 'i386.Attempts/SandboxProbe.RefusedFromTheFirstRead/compress' \
  'the rest held; not checked here:' '  make_block: cannot' '  connect_tcp: cannot' >"$dir/3"
printf '%s\n' 'riscv64.suite' "Debian's zlib for riscv64 is not here" >"$dir/4"
printf '%s\n' 'bookworm-release.Kernels/Case.Holds/x' 'one reason; not two' >"$dir/5"
out=$(cmake -P "$1" "$dir" 2>&1)
printf '%s\n' "$out"
expect() {
  printf '%s\n' "$out" | grep -qxF -- "$1" || { echo "FAIL: no line \"$1\""; exit 1; }
}
expect "5 tests skipped, for these reasons:"
expect "  no corpus is set (2):"
expect "      release.Files/Corpus.RoundTrips/a b"
expect "  make_block: cannot (1):"
expect "  connect_tcp: cannot (1):"
expect "  Debian's zlib for riscv64 is not here (1):"
expect "      riscv64.suite"
expect "  one reason; not two (1):"
[ "$(printf '%s\n' "$out" | grep -c -e 'not checked here' -e 'the rest held')" -eq 0 ] ||
  { echo "FAIL: a heading as a reason"; exit 1; }
echo "the summary holds each reason once"
