#!/bin/sh
# SPDX-License-Identifier: Zlib
# hardening.sh SOURCE_DIR BUILD_DIR: checks that the program in BUILD_DIR was
# built hardened, from its compile and link lines and from the program
# itself, and that a packager's own flags win over the project's.
# Exit 77 means skipped, with the reason.
set -eu
src=$1
build=$2
program=$build/brelt
object=$build/CMakeFiles/brelt.dir/src/main.cpp.o

[ "$(uname -m)" = x86_64 ] || { echo "skipped: the instruction checks are for x86-64"; exit 77; }
[ -f "$build/build.ninja" ] || { echo "skipped: $build is not a Ninja build"; exit 77; }
for tool in readelf objdump nm ninja cmake; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

failed=0
bad() {
  echo "FAIL: $*"
  failed=1
}

# The flags, on every line that compiles or links the program.
commands=$(ninja -C "$build" -t commands brelt)
compiles=$(echo "$commands" | grep -e ' -c ')
links=$(echo "$commands" | grep -e ' -o brelt ')
[ -n "$compiles" ] && [ -n "$links" ] || bad "no compile or link line for brelt in $build"
for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection \
  -D_FORTIFY_SOURCE=2 -fPIE -ffile-prefix-map=; do
  echo "$compiles" | grep -v -q -e " $flag" && bad "a compile line lacks $flag"
done
for flag in -pie -Wl,-z,relro -Wl,-z,now; do
  echo "$links" | grep -v -q -e " $flag" && bad "the link line lacks $flag"
done
echo "compile and link lines: every hardening flag present"

# Debian's own checker, where it is installed.
if command -v hardening-check >/dev/null; then
  report=$(hardening-check "$program" || true)
  echo "$report"
  for what in "Position Independent Executable" "Stack protected" "Read-only relocations" \
    "Immediate binding"; do
    echo "$report" | grep -q "$what: yes" || bad "hardening-check does not say yes to: $what"
  done
else
  echo "hardening-check (devscripts) is not installed: readelf and objdump alone"
fi

# The same four from the ELF file, and the three hardening-check cannot see.
readelf -h "$program" | grep -q 'Type: *DYN' || bad "not a position-independent executable"
readelf -lW "$program" | grep -q GNU_RELRO || bad "no read-only relocation segment"
readelf -dW "$program" | grep -q -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
  bad "no immediate binding"
readelf --dyn-syms -W "$program" | grep -q __stack_chk_fail || bad "no stack protector calls"
# Linked --as-needed: the program loads libc and libz, and nothing else.
needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[ "$needed" = "libc.so.6 libz.so.1 " ] || bad "the program loads $needed, not libc and libz alone"
echo "the program loads $needed"
# Control flow: the compiler marks the object as built for IBT and shadow
# stacks (the start files' lack of the mark is what keeps it off the
# program), and every function that may be called through a pointer begins
# with endbr64.
readelf -nW "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
  bad "main.cpp.o is not marked for IBT and shadow stacks"
disassembly=$(objdump -d --no-show-raw-insn "$program")
first_of() { # SYMBOL: the first instruction of the function
  echo "$disassembly" | awk -v f="<$1>:" '$2 == f { getline; $1 = ""; print; exit }'
}
globals=$(nm --defined-only --extern-only "$object" | awk '$2 == "T" { print $3 }')
[ -n "$globals" ] || bad "no global function in main.cpp.o"
for f in $globals; do
  case $(first_of "$f") in
    *endbr64*) echo "$f begins with endbr64" ;;
    *) bad "$f does not begin with endbr64: $(first_of "$f")" ;;
  esac
done
# Stack clash: every function of the program's own whose frame spans more
# than a page (the pumps, with their two 16 KiB buffers) probes each page.
own=$(nm --defined-only "$object" | awk '$2 ~ /^[Tt]$/ { print $3 }')
large=0
for f in $own; do
  body=$(echo "$disassembly" | awk -v f="<$f>:" '$2 == f { on = 1; next } /^$/ { on = 0 } on')
  # A frame of a page or more: "lea -0x8000(%rsp),%r11" or "sub $0x8000,%rsp".
  echo "$body" | grep -q -E -e 'lea +-0x[0-9a-f]{4,}\(%rsp\)' -e 'sub +\$0x[0-9a-f]{4,},%rsp' ||
    continue
  large=$((large + 1))
  if echo "$body" | grep -q -E 'or[bwlq]? +\$0x0,\(%rsp\)'; then
    echo "$f: a frame of a page or more, probed page by page (or \$0x0,(%rsp))"
  else
    bad "$f has a frame of a page or more and no stack probe"
  fi
done
[ "$large" -ge 1 ] || bad "no function with a frame of a page or more: where are the buffers?"

# A packager's flags stand: where they choose, the project adds nothing.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
CXXFLAGS="-O2 -fno-stack-protector -D_FORTIFY_SOURCE=3 -fcf-protection=none" \
  LDFLAGS="-Wl,-z,lazy" cmake -S "$src" -B "$scratch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; bad "configure failed"; }
theirs=$(ninja -C "$scratch" -t commands brelt)
for ours in -fstack-protector-strong -D_FORTIFY_SOURCE=2 "-fcf-protection " -Wl,-z,now; do
  echo "$theirs" | grep -q -e " $ours" && bad "$ours is added over the packager's choice"
done
for kept in -fno-stack-protector -D_FORTIFY_SOURCE=3 -fcf-protection=none -Wl,-z,lazy \
  -fstack-clash-protection -Wl,-z,relro; do
  echo "$theirs" | grep -q -e " $kept" || bad "$kept is missing with the packager's flags"
done
echo "with a packager's CXXFLAGS and LDFLAGS: theirs stand, and the rest are added"

exit "$failed"
