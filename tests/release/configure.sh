#!/bin/sh
# SPDX-License-Identifier: Zlib
# configure.sh SOURCE_DIR: what configuring does where the suite cannot be
# as the tree would have it, each in a build of its own:
#   - GoogleTest missing and nothing asked for the suite (a distribution's
#     build without its test dependencies): brelt alone is configured and
#     built (with Make, where it is installed), no test is listed, and
#     configuring says why, once;
#   - GoogleTest missing and -DBUILD_TESTING=ON: configuring stops, saying
#     what is missing;
#   - libdeflate missing and nothing asked for it: configuring warns, once,
#     and brelt is built with zlib's own check; asked for with
#     -DBRELT_LIBDEFLATE=ON, configuring stops, naming it;
#   - a machine where a sanitized program cannot run (every process traced,
#     as by strace, so that LeakSanitizer cannot stop its threads at exit):
#     the sanitized suite is one skipped test that says why, and the
#     sanitized program is not built;
#   - a row of tests/builds.tsv that claims a trait its build cannot have:
#     configuring stops, naming the build and the trait.
# GoogleTest is hidden from CMake as if it were not installed
# (CMAKE_DISABLE_FIND_PACKAGE_GTest), libdeflate by pointing its header and
# library at an empty folder. Exit 77 means skipped, with the reason.
set -eu
src=$(cd "$1" && pwd)
for tool in cmake ninja ctest tar; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  printf 'configure.sh: %s\n' "$*"
  exit 1
}
configure() { # BUILD_DIR [ARG...]: configures SOURCE_DIR there, its output in BUILD_DIR.log
  build=$1
  shift
  cmake -S "$src" -B "$build" "$@" >"$build.log" 2>&1
}

# GoogleTest missing, BUILD_TESTING not given; with Make, where it is
# installed, as a plain configure has it.
why="GoogleTest (libgtest-dev) is not installed, and nothing asked for the test suite"
generator=Ninja
if command -v make >/dev/null; then
  generator="Unix Makefiles"
fi
configure "$scratch/alone" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -G "$generator" ||
  fail "configuring without GoogleTest failed: $(tail -10 "$scratch/alone.log")"
said=$(grep -c "$why" "$scratch/alone.log" || true)
[ "$said" = 1 ] || fail "without GoogleTest, configuring said $said times why it builds brelt alone"
cmake --build "$scratch/alone" >"$scratch/alone-build.log" 2>&1 ||
  fail "building brelt alone failed: $(tail -10 "$scratch/alone-build.log")"
[ -x "$scratch/alone/brelt" ] || fail "brelt was not built"
[ ! -e "$scratch/alone/tests" ] || fail "the test suite was configured without GoogleTest"
listed=$(ctest --test-dir "$scratch/alone" -N | sed -n 's/^Total Tests: //p')
[ "$listed" = 0 ] || fail "without GoogleTest, $listed tests are listed"
# The same tree configured again says it again, and still builds alone.
cmake "$scratch/alone" >"$scratch/alone.log" 2>&1 || fail "configuring again failed"
grep -q "$why" "$scratch/alone.log" || fail "configuring again did not say why"
echo "without GoogleTest ($generator): brelt alone, no test, and configuring says: $(grep -o "$why.*" "$scratch/alone.log")"

# GoogleTest missing, the suite asked for.
if configure "$scratch/asked" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBUILD_TESTING=ON; then
  fail "configuring went on with -DBUILD_TESTING=ON and no GoogleTest"
fi
grep -q "The test suite needs GoogleTest (libgtest-dev on Debian)" "$scratch/asked.log" ||
  fail "configuring stopped without naming GoogleTest: $(tail -10 "$scratch/asked.log")"
echo "without GoogleTest, -DBUILD_TESTING=ON: configuring stops, naming it"

# libdeflate missing: left to its default, then asked for.
mkdir "$scratch/none"
hide="-DBRELT_LIBDEFLATE_INCLUDE_DIR=$scratch/none -DBRELT_LIBDEFLATE_LIBRARY=$scratch/none/libdeflate.a"
why="building brelt with zlib's own Adler-32 check"
# shellcheck disable=SC2086 # $hide is two arguments
configure "$scratch/zcheck" -G Ninja -DBUILD_TESTING=OFF $hide ||
  fail "configuring without libdeflate failed: $(tail -10 "$scratch/zcheck.log")"
said=$(tr -s ' \n' ' ' <"$scratch/zcheck.log" | grep -o "$why" | wc -l)
[ "$said" = 1 ] || fail "without libdeflate, configuring said $said times that it uses zlib's check"
cmake --build "$scratch/zcheck" >"$scratch/zcheck-build.log" 2>&1 ||
  fail "building without libdeflate failed: $(tail -10 "$scratch/zcheck-build.log")"
printf 'a stream\n' | "$scratch/zcheck/brelt" | "$scratch/zcheck/brelt" -d >"$scratch/zcheck.out" &&
  [ "$(cat "$scratch/zcheck.out")" = "a stream" ] || fail "brelt built without libdeflate does not round-trip"
if command -v nm >/dev/null; then
  nm "$scratch/zcheck/brelt" | grep -q libdeflate && fail "brelt built without libdeflate has libdeflate in it"
fi
echo "without libdeflate: configuring warns once and brelt -d leaves the check to zlib"
# shellcheck disable=SC2086
if configure "$scratch/zasked" -G Ninja -DBUILD_TESTING=OFF -DBRELT_LIBDEFLATE=ON $hide; then
  fail "configuring went on with -DBRELT_LIBDEFLATE=ON and no libdeflate"
fi
grep -q "libdeflate-dev on Debian) are not here: install them" "$scratch/zasked.log" ||
  fail "configuring stopped without naming libdeflate: $(tail -10 "$scratch/zasked.log")"
echo "without libdeflate, -DBRELT_LIBDEFLATE=ON: configuring stops, naming it"

# A machine where a sanitized program cannot run.
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  strace -f --seccomp-bpf -e trace=ptrace -o /dev/null \
    cmake -S "$src" -B "$scratch/traced" -G Ninja -DBUILD_TESTING=ON >"$scratch/traced.log" 2>&1 ||
    fail "configuring under strace failed: $(tail -10 "$scratch/traced.log")"
  grep -q "The sanitized build is left out: a sanitized program that exits cleanly fails here" \
    "$scratch/traced.log" || fail "under strace, configuring did not leave the sanitized build out"
  listed=$(ctest --test-dir "$scratch/traced" -N -R '^sanitized\.' | sed -n 's/^Total Tests: //p')
  reason=$(ctest --test-dir "$scratch/traced" -V -R '^sanitized\.suite$' 2>&1 |
    sed -n 's/.*skipped: \(a sanitized program .*\)/\1/p' | head -1)
  [ "$listed" = 1 ] && [ -n "$reason" ] ||
    fail "under strace, the sanitized suite is $listed tests, not one that says why it is skipped"
  ninja -C "$scratch/traced" -t targets all | grep -q '^brelt-sanitized:' &&
    fail "under strace, the sanitized program is still built"
  echo "a sanitized program cannot run: sanitized.suite is skipped alone: $reason"
else
  echo "strace is missing or may not trace here: the sanitizer probe is not tried"
fi

# A row that claims what its build cannot have: the filterless build's with
# the trait filter, and the arm64 build's, under qemu, with native.
mkdir "$scratch/rows"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -x -C "$scratch/rows"
for edit in 's/^\(filterless.* native  *\)-  /\1host/;s/^\(filterless .*confined\)/\1,filter/' \
  's/^\(arm64 .* \)confined,/\1native,confined,/'; do
  cp "$src/tests/builds.tsv" "$scratch/rows/tests/builds.tsv"
  sed -i "$edit" "$scratch/rows/tests/builds.tsv"
  cmp -s "$src/tests/builds.tsv" "$scratch/rows/tests/builds.tsv" && fail "the edit $edit changed no row"
  rm -rf "$scratch/rows-build"
  if cmake -S "$scratch/rows" -B "$scratch/rows-build" -G Ninja -DBUILD_TESTING=ON \
    >"$scratch/rows.log" 2>&1; then
    fail "configuring went on with a row edited by $edit"
  fi
  grep -q "tests/builds.tsv: the .* build" "$scratch/rows.log" ||
    fail "configuring stopped, but not for the row: $(tail -10 "$scratch/rows.log")"
  printf 'a row edited by %s: %s\n' "$edit" \
    "$(grep -A2 'tests/builds.tsv: the' "$scratch/rows.log" | tr -s ' \n' ' ')"
done
