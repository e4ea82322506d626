#!/bin/sh
# SPDX-License-Identifier: Zlib
# empty-root.sh PROGRAM RUNS MISSING: runs a static release program in a
# root folder that holds nothing but the program, and for another
# architecture qemu-user-static's emulator for it (RUNS is its row's way to
# run in tests/builds.tsv: qemu-NAME, or native or loader for one this
# kernel runs itself). No C library, no loader, no /dev, no /proc: what a
# container built FROM scratch gives it. Each case checks the bytes out,
# standard error and the exit status; the streams are opened outside, as a
# shell opens them before it runs a program. MISSING is release/programs.sh's
# list of the programs it could not build, "NAME: why" a line.
# Exit 77 means skipped, with the reason.
set -eu
program=$1
runs=$2
missing=$3
name=$(basename "$program" | sed 's/^brelt-[^-]*-//')
. "$(dirname "$0")/release-program.sh"
release_program "$program" "$missing" "$name"
command -v python3 >/dev/null || skip "python3 is not installed (its zlib checks the stream)"

# Into the root as root does, or in a user namespace of one's own, where
# anyone is root.
if [ "$(id -u)" = 0 ]; then
  enter=chroot
elif unshare --user --map-root-user true 2>/dev/null; then
  enter="unshare --user --map-root-user chroot"
else
  skip "an empty root needs root or a user namespace, and this user may make neither" \
    "($(unshare --user --map-root-user true 2>&1 | head -1))"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir "$root"
cp "$program" "$root/brelt"
run="/brelt"
case $runs in
  qemu-*)
    emulator=$(command -v "$runs-static") ||
      skip "$runs-static is not installed (qemu-user-static), which runs $name in an empty root"
    cp "$emulator" "$root/emulator"
    run="/emulator /brelt"
    ;;
esac
held=$(cd "$root" && ls -A | paste -sd ' ' -)

# The data: text, and bytes of the program itself, some pieces long.
i=0
while [ $i -lt 3000 ]; do
  echo "line $i of the data for the empty root"
  i=$((i + 1))
done >"$scratch/data"
head -c 100000 "$program" >>"$scratch/data"

failed=0
bad() {
  echo "FAIL: $name, $*"
  failed=1
}

# brelt ARGS... < IN > OUT in the root: its status, and its standard error
# in $scratch/err.
in_root() { # IN OUT ARG...
  input=$1 output=$2
  shift 2
  # shellcheck disable=SC2086 # the words of enter and run
  $enter "$root" $run "$@" <"$input" >"$output" 2>"$scratch/err" && status=0 || status=$?
}
expect() { # CASE STATUS STDERR
  [ "$status" = "$2" ] || bad "$1: exit status $status, not $2 (stderr: $(head -c 300 "$scratch/err"))"
  printf '%s' "$3" | cmp -s - "$scratch/err" ||
    bad "$1: standard error is \"$(head -c 300 "$scratch/err")\", not \"$3\""
}

# A round trip, the stream checked by another zlib.
in_root "$scratch/data" "$scratch/data.z"
expect "compressing" 0 ""
python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], "rb").read()))' \
  "$scratch/data.z" >"$scratch/by-zlib" || bad "its stream does not decode with Python's zlib"
cmp -s "$scratch/by-zlib" "$scratch/data" || bad "its stream decodes with Python's zlib to other bytes"
in_root "$scratch/data.z" "$scratch/back" -d
expect "decompressing" 0 ""
cmp -s "$scratch/back" "$scratch/data" || bad "the round trip gave other bytes"

# A damaged stream: one byte of its data changed.
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 0x55
sys.stdout.buffer.write(b)' "$scratch/data.z" >"$scratch/damaged.z"
in_root "$scratch/damaged.z" /dev/null -d
expect "a damaged stream" 253 "brelt: invalid or incomplete deflate data
"

# A full disk.
in_root "$scratch/data" /dev/full
expect "writing to /dev/full" 255 "brelt: error writing stdout
"

# A command line it does not take: the usage line, and nothing read.
in_root "$scratch/data" "$scratch/usage-out" -x
expect "the usage line" 1 "brelt usage: brelt [-d] < source > dest
"
[ ! -s "$scratch/usage-out" ] || bad "the usage line: it wrote to standard output"

now=$(cd "$root" && ls -A | paste -sd ' ' -)
[ "$now" = "$held" ] || bad "the root held \"$held\" and holds \"$now\" after it ran"

[ "$failed" = 0 ] &&
  echo "$name in an empty root holding only $held: a round trip, 253 for a damaged stream, 255 at /dev/full, 1 and the usage line"
exit "$failed"
