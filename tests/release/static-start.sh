#!/bin/sh
# SPDX-License-Identifier: Zlib
# static-start.sh SOURCE_DIR PROGRAM RUNS MISSING DESCRIPTION: what a static
# release program does before main that the dynamic program does not, and
# that none of it comes after confine(), which the filter and Landlock would
# then refuse.
#
# A dynamic program's loader maps the libraries, applies their relocations,
# the indirect ones (IRELATIVE, each resolved by calling a function of the
# C library that picks a variant for this processor) among them, sets up
# thread-local storage and makes the relocated data read-only (RELRO), all
# before main. A static program does all of that itself, in its start files
# and libc.a's start-up, and some of it differently: it takes its thread
# storage and its first memory from brk, and it initialises malloc (whose
# random seed the dynamic program asks for at its first allocation, after
# confine()) for the C library's own use before main. Whatever a C library
# did lazily, at the first call that needs it, would come after confine().
# So, for PROGRAM against DESCRIPTION, the dynamic build of the same sources
# for the same architecture (tests/CMakeLists.txt writes it):
#
#   - every IRELATIVE relocation lies in the RELRO range, and that range is
#     made read-only before main: none can be applied later;
#   - it has no interpreter and needs no library;
#   - on each path a run can take (work, damaged data, a failed read, a
#     failed write, a reader gone, and on this machine's own build a failed
#     assertion), traced from start to end, it makes after confine() no
#     call the dynamic program does not make there, with the same bytes out,
#     message and exit status; where it runs on this kernel, confinement's
#     own calls (no_new_privs, Landlock, the filter) give what they give the
#     dynamic program, and the filter refuses none of its calls.
#
# A program that runs under qemu-user is traced by qemu itself (-strace),
# which passes neither Landlock nor the filter on. MISSING is
# release/programs.sh's list of the programs it could not build.
# Exit 77 means skipped, with the reason.
set -eu
src=$1
program=$2
runs=$3
missing=$4
description=$5
name=$(basename "$program" | sed 's/^brelt-[^-]*-//')
. "$(dirname "$0")/release-program.sh"
release_program "$program" "$missing" "$name"
[ -f "$description" ] ||
  skip "the dynamic build for $name is not here ($description): its suite is skipped"
for tool in readelf python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

failed=0
bad() {
  echo "FAIL: $name: $*"
  failed=1
}

# The ELF program: no interpreter, no library, and every indirect
# relocation inside RELRO.
readelf -lW "$program" | grep -q 'INTERP' && bad "it has an interpreter"
readelf -dW "$program" | grep -q '(NEEDED)' && bad "it needs a shared library"
relro=$(readelf -lW "$program" | awk '$1 == "GNU_RELRO" { print $3, $6 }')
[ -n "$relro" ] || bad "it has no RELRO range"
start=$(printf '%d' "${relro% *}")
end=$((start + $(printf '%d' "${relro#* }")))
irelative=0
for offset in $(readelf -rW "$program" | awk '$3 ~ /_IRELATIV/ { print "0x" $1 }'); do
  at=$(printf '%d' "$offset")
  [ "$at" -ge "$start" ] && [ "$at" -lt "$end" ] ||
    bad "an IRELATIVE relocation at $offset lies outside RELRO ($relro)"
  irelative=$((irelative + 1))
done
echo "$name: no interpreter, no library; $irelative IRELATIVE relocations, all in RELRO"

# How each build is run: the dynamic one as its description says.
dynamic=$(sed -n 's/^program=//p' "$description")
prefix=$(sed -n 's/^prefix=//p' "$description" | paste -sd ' ' -)
preloads=$(sed -n 's/^preloads=//p' "$description")
strace=$(command -v strace || true)
case $runs in
  qemu-*)
    static_qemu=$(command -v "$runs-static") || skip "$runs-static is not installed (qemu-user-static)"
    ;;
  *)
    [ -n "$strace" ] || skip "strace is not installed"
    static_qemu=
    ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# traced LOG BUILD [ARG...]: runs BUILD (static or dynamic, or their broken
# copies) under its tracer, into LOG.
traced() {
  t_log=$1 t_build=$2
  shift 2
  case $t_build in
    static) t_exe=$program ;;
    broken-static) t_exe=$scratch/broken/brelt ;;
    *) t_exe=$dynamic ;;
  esac
  case $t_build in
    *static)
      if [ -n "$static_qemu" ]; then
        "$static_qemu" -strace -D "$t_log" "$t_exe" "$@"
      else
        "$strace" -f -qq -o "$t_log" "$t_exe" "$@"
      fi
      ;;
    *)
      set -- $prefix "$t_exe" "$@"
      case $t_build in broken-*) set -- env "LD_PRELOAD=$preloads/stream_error.so" "$@" ;; esac
      case $runs in
        qemu-*)
          t_first=$1
          shift
          "$t_first" -strace -D "$t_log" "$@"
          ;;
        *) "$strace" -f -qq -o "$t_log" "$@" ;;
      esac
      ;;
  esac
}

# The calls in a trace, by name: before main's first (confine()'s
# personality), and after confine()'s last (its filter).
names() { sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p'; }
before_main() { sed -n '/personality(/q; p' "$1"; }
after_confine() { awk '/seccomp\(/ { n = NR } { line[NR] = $0 } END { for (i = n + 1; i <= NR; ++i) print line[i] }' "$1"; }
confining() { sed -n '/personality(/,/seccomp(/p' "$1" | sed 's/^[0-9]* *//; s/0x[0-9a-f]*/ADDRESS/g; s/= [0-9][0-9]*$/= N/'; }

i=0
while [ $i -lt 3000 ]; do
  echo "line $i of the data for the traces"
  i=$((i + 1))
done >"$scratch/data"
head -c 200000 "$program" >>"$scratch/data"
python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], "rb").read()))' \
  "$scratch/data" >"$scratch/stream"
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 0x55
sys.stdout.buffer.write(b)' "$scratch/stream" >"$scratch/damaged"
head -c 4000000 /dev/urandom >"$scratch/noise"

# On this machine's own build, a failed assertion too: a static copy whose
# zlib answers Z_STREAM_ERROR, as the suite's preloaded stream_error makes
# the dynamic program's do, linked in ahead of libz.a (-z muldefs lets its
# definitions stand before the archive's).
paths="compress - data pipe
decompress -d stream pipe
damaged -d damaged pipe
full_disk - data /dev/full
read_error -d / pipe
reader_gone - noise head"
if [ -z "$prefix" ] && [ -f "$preloads/stream_error.so" ] && command -v c++ >/dev/null; then
  mkdir "$scratch/broken"
  if c++ -c -fPIE -O2 -o "$scratch/stream_error.o" "$src/tests/preload/stream_error.cpp" &&
    cmake -S "$src" -B "$scratch/broken" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DBRELT_STATIC=ON "-DCMAKE_EXE_LINKER_FLAGS=$scratch/stream_error.o -Wl,-z,muldefs" \
      >"$scratch/broken.log" 2>&1 &&
    cmake --build "$scratch/broken" --target brelt >>"$scratch/broken.log" 2>&1; then
    paths="$paths
failed_assertion - data pipe"
  else
    tail -20 "$scratch/broken.log"
    bad "the static copy with a broken zlib did not build"
  fi
fi

while read -r path args input output; do
  [ "$args" != - ] || args=
  [ "$input" = / ] || input=$scratch/$input
  for build in static dynamic; do
    run=$build
    [ "$path" != failed_assertion ] || run=broken-$build
    log=$scratch/$path.$build.log
    # shellcheck disable=SC2086 # args is a word or none
    if [ "$output" = head ]; then
      { traced "$log" $run $args <"$input" 2>"$scratch/$path.$build.err" && echo 0 >"$scratch/status" ||
          echo $? >"$scratch/status"; } |
        head -c 100 >"$scratch/$path.$build.out"
    else
      out=$output
      [ "$out" = pipe ] && out=$scratch/$path.$build.out
      traced "$log" $run $args <"$input" >"$out" 2>"$scratch/$path.$build.err" &&
        echo 0 >"$scratch/status" || echo $? >"$scratch/status"
      [ "$out" != /dev/full ] || : >"$scratch/$path.$build.out"
    fi
    mv "$scratch/status" "$scratch/$path.$build.status"
  done
  for what in status out err; do
    cmp -s "$scratch/$path.static.$what" "$scratch/$path.dynamic.$what" ||
      bad "$path: the static program's $what is not the dynamic one's" \
        "($(head -c 200 "$scratch/$path.static.$what") / $(head -c 200 "$scratch/$path.dynamic.$what"))"
  done
  static_log=$scratch/$path.static.log
  dynamic_log=$scratch/$path.dynamic.log
  grep -q 'seccomp(' "$static_log" || bad "$path: the static program never reached its filter"
  before_main "$static_log" | grep 'mprotect(' | grep -q 'PROT_READ) = 0' ||
    bad "$path: the static program made no range read-only before main"
  extra=$(after_confine "$static_log" | names | sort -u |
    grep -v -x -F "$(after_confine "$dynamic_log" | names | sort -u)" || true)
  [ -z "$extra" ] || bad "$path: after confine(), the static program calls what the dynamic one does not:" $extra
  if [ -z "$static_qemu" ]; then
    refused=$(after_confine "$static_log" | grep ' = -1 ENOSYS' || true)
    [ -z "$refused" ] || bad "$path: the filter refused the static program's calls: $refused"
    confining "$static_log" >"$scratch/confining.static"
    confining "$dynamic_log" >"$scratch/confining.dynamic"
    cmp -s "$scratch/confining.static" "$scratch/confining.dynamic" ||
      bad "$path: confining itself, the static program got other answers: $(diff "$scratch/confining.static" "$scratch/confining.dynamic")"
  fi
  echo "$path: exit $(cat "$scratch/$path.static.status"), after confine(): $(after_confine "$static_log" | names | sort -u | paste -sd ' ' -)"
done <<EOF
$paths
EOF

if [ -f "$scratch/failed_assertion.static.err" ]; then
  grep -q "src/main.cpp:.*Assertion \`ret != Z_STREAM_ERROR' failed." "$scratch/failed_assertion.static.err" ||
    bad "the failed assertion's message is not brelt's: $(cat "$scratch/failed_assertion.static.err")"
  [ "$(cat "$scratch/failed_assertion.static.status")" = 134 ] ||
    bad "the failed assertion did not end the static program by SIGABRT"
fi
echo "before main, the static program calls: $(before_main "$scratch/compress.static.log" | names | paste -sd ' ' -)"
echo "before main, the dynamic program calls: $(before_main "$scratch/compress.dynamic.log" | names | paste -sd ' ' -)"
exit "$failed"
