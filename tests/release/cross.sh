#!/bin/sh
# SPDX-License-Identifier: Zlib
# cross.sh SOURCE_DIR CROSS_DIR: brelt cross-built for arm64 with its test
# suite, as a distribution's cross build makes it, against Debian's zlib and
# GoogleTest for arm64 that tests/cross-zlib.sh unpacks into CROSS_DIR/arm64:
#   - with no emulator, configuring and building pass, no build step runs a
#     program built for arm64 (the cases are listed when the tests run, not
#     after they are linked), configuring says once why no case will run,
#     and the test run says it again, as its one skip;
#   - with qemu-user named as the emulator, and no sysroot (-L), the same
#     tree describes its builds as run by qemu-aarch64, with the cross
#     compiler's sysroot, lists the cases when the tests run, through qemu,
#     and runs some: the sum's choice before the confinement, which qemu's
#     own trace shows, the round trips and the usage. (Not all: a case
#     program under qemu-user starts each of its own programs with a fork
#     that qemu-user does not always survive on a busy machine.)
# Exit 77 means skipped, with the reason.
set -eu
src=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)/arm64
triplet=aarch64-linux-gnu
for tool in cmake ninja ctest readelf "$triplet-g++"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
for file in "usr/lib/$triplet/libz.so" "usr/lib/$triplet/cmake/GTest/GTestConfig.cmake"; do
  [ -e "$root/$file" ] ||
    { echo "skipped: Debian's zlib and GoogleTest for arm64 are not in $root (tests/cross-zlib.sh)"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  printf 'cross.sh: %s\n' "$*"
  exit 1
}
build=$scratch/arm64
why="brelt is cross-built for aarch64, and CMAKE_CROSSCOMPILING_EMULATOR names nothing to run its programs with"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/linux-cross.cmake" -DBRELT_TRIPLET=$triplet \
  -DBRELT_MULTIARCH=$triplet -DBRELT_CROSS_ZLIB="$root" >"$scratch/configure.log" 2>&1 ||
  fail "configuring failed: $(tail -20 "$scratch/configure.log")"
said=$(grep -c "$why" "$scratch/configure.log" || true)
[ "$said" = 1 ] || fail "configuring said $said times why no case runs, not once"
echo "configured, saying once: $(grep -o "$why.*" "$scratch/configure.log")"
# Nothing the build does runs a case program: GoogleTest's listing of the
# cases after a link (GoogleTestAddTests, with the program as
# TEST_EXECUTABLE) is what would.
if ninja -C "$build" -t commands | grep -e GoogleTestAddTests -e TEST_EXECUTABLE; then
  fail "a build step above runs a case program built for arm64"
fi
cmake --build "$build" >"$scratch/build.log" 2>&1 || fail "building failed: $(tail -20 "$scratch/build.log")"
for program in brelt tests/brelt_tests tests/brelt_long_tests preload/probe.so; do
  machine=$(readelf -h "$build/$program" | sed -n 's/^ *Machine: *//p')
  [ "$machine" = AArch64 ] || fail "$program is built for $machine, not AArch64"
done
echo "built for AArch64: brelt, the case programs and the preloads, and none of them run"
listed=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort | tr '\n' ' ')
[ "$listed" = "suite.cross suite.skip_summary " ] ||
  fail "with no emulator, the tests listed are: $listed"
ctest --test-dir "$build" >"$scratch/ctest.log" 2>&1 || fail "the test run failed: $(cat "$scratch/ctest.log")"
grep -q "^1 test skipped, for this reason:" "$scratch/ctest.log" && grep -q "  $why" "$scratch/ctest.log" ||
  fail "the test run did not end with the reason: $(cat "$scratch/ctest.log")"
echo "the test run: suite.cross skipped, saying why"

# With an emulator, the same tree lists the cases when the tests run.
if ! command -v qemu-aarch64 >/dev/null; then
  echo "qemu-aarch64 (qemu-user) is not installed: no run under an emulator"
  exit 0
fi
emulator="qemu-aarch64;-E;LD_LIBRARY_PATH=$root/usr/lib/$triplet"
cmake "$build" "-DCMAKE_CROSSCOMPILING_EMULATOR=$emulator" >"$scratch/configure.log" 2>&1 ||
  fail "configuring with an emulator failed: $(tail -20 "$scratch/configure.log")"
cmake --build "$build" >"$scratch/build.log" 2>&1 || fail "building failed: $(tail -20 "$scratch/build.log")"
if ninja -C "$build" -t commands | grep -e GoogleTestAddTests; then
  fail "with an emulator, a build step above runs a case program"
fi
count=$(ctest --test-dir "$build" -N -R '^release\.' | sed -n 's/^Total Tests: //p')
[ "${count:-0}" -gt 100 ] || fail "with qemu-aarch64 as the emulator, $count release cases are listed"
echo "with qemu-aarch64 as the emulator: $count release cases listed when the tests run, through it"
description=$build/tests/builds/release/brelt-build
for line in runs=qemu-aarch64 prefix=-L "prefix=/usr/$triplet"; do
  grep -qx -- "$line" "$description" || fail "the release build's description lacks $line: $(cat "$description")"
done
echo "described as run by qemu-aarch64 with the sysroot /usr/$triplet"
cases='^release\.(SumChosen|CompressEmpty|CommandLines/Usage|Streams/Decompress|Streams/Invalid)'
ctest --test-dir "$build" -R "$cases" >"$scratch/ctest.log" 2>&1 ||
  fail "the cases under qemu-aarch64 failed: $(grep -e Failed -e 'tests passed' "$scratch/ctest.log")"
# SumChosen is the libdeflate build's (where arm64's libdeflate is in CROSS_DIR).
if grep -q 'libdeflate' "$description"; then
  grep -q ' release\.SumChosen\.BeforeTheConfinement .*Passed' "$scratch/ctest.log" ||
    fail "SumChosen did not pass under qemu-aarch64: $(grep SumChosen "$scratch/ctest.log")"
fi
echo "under qemu-aarch64: $(grep -o '[0-9]*% tests passed.*' "$scratch/ctest.log")"
