#!/bin/sh
# SPDX-License-Identifier: Zlib
# reproducible.sh SOURCE_DIR: builds the program, the Debian package and the
# source archive from two clones of the commit checked out in SOURCE_DIR, in
# folders of different depths and, where faketime is installed, with the
# second build's clock three days on, and compares them byte for byte. Then
# builds the program with debug information from each clone in a folder
# outside it, again of different depths, with g++ and with clang++ where it
# is installed: the stripped programs must be the same bytes (the build id
# among them), and neither folder's path may be anywhere in the programs
# (DW_AT_comp_dir among them). Exit 77 means skipped, with the reason.
set -eu
src=$1
for tool in git cpack dpkg-deb dpkg-shlibdeps file sha256sum strip; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
commit=$(git -C "$src" rev-parse HEAD 2>/dev/null) ||
  { echo "skipped: $src is not a git checkout"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Time stamps come from the commit here, as they do for a build without
# SOURCE_DATE_EPOCH.
unset SOURCE_DATE_EPOCH

later=
if command -v faketime >/dev/null; then
  later="faketime -f +3d"
else
  echo "faketime is not installed: the second build is only moments after the first"
fi

build() { # DIR [WRAPPER...]: a clone in DIR, and its three artefacts
  dir=$1
  shift
  git clone -q "$src" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  (
    cd "$dir"
    "$@" cmake --preset release
    "$@" cmake --build --preset release
    "$@" cmake --build build/release --target dist
    cd build/release
    "$@" cpack -G DEB
  ) >"$dir.log" 2>&1 || { cat "$dir.log"; echo "FAIL: the build in $dir failed"; exit 1; }
}
one=$scratch/one
two=$scratch/a/second/folder
mkdir -p "$(dirname "$two")"
build "$one"
# shellcheck disable=SC2086 # the wrapper is words
build "$two" $later

echo "built from $commit"
failed=0
for artefact in brelt brelt_*.deb brelt-*.tar.gz; do
  a=$(cd "$one/build/release" && ls $artefact)
  for dir in "$one" "$two"; do
    sha256sum "$dir/build/release/$a" | sed "s|$scratch/||"
  done
  if ! cmp -s "$one/build/release/$a" "$two/build/release/$a"; then
    failed=1
    echo "FAIL: $a differs between the two builds"
    if command -v diffoscope >/dev/null; then
      diffoscope "$one/build/release/$a" "$two/build/release/$a" | head -60
    else
      cmp -l "$one/build/release/$a" "$two/build/release/$a" | head -20
    fi
  fi
done

# Outside the source tree, with debug information.
outside() { # SOURCE_DIR BUILD_DIR COMPILER
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_COMPILER="$3" >"$2.log" 2>&1 && cmake --build "$2" --target brelt >>"$2.log" 2>&1 ||
    { cat "$2.log"; echo "FAIL: the build in $2 failed"; exit 1; }
  strip -o "$2/brelt.stripped" "$2/brelt"
}
compilers=c++
if command -v clang++ >/dev/null; then
  compilers="c++ clang++"
else
  echo "clang++ is not installed: outside the source tree, g++ alone"
fi
for cxx in $compilers; do
  a=$scratch/out-$cxx/build
  b=$scratch/outside/the/source/tree/$cxx/build
  mkdir -p "$(dirname "$a")" "$(dirname "$b")"
  outside "$one" "$a" "$cxx"
  outside "$two" "$b" "$cxx"
  if cmp -s "$a/brelt.stripped" "$b/brelt.stripped"; then
    echo "$cxx, outside the source tree: the stripped programs are the same, $(sha256sum <"$a/brelt.stripped" | cut -c1-16)..."
  else
    failed=1
    echo "FAIL: $cxx, outside the source tree: the stripped programs differ"
    cmp -l "$a/brelt.stripped" "$b/brelt.stripped" | head -10
  fi
  for program in "$a/brelt" "$b/brelt"; do
    readelf --debug-dump=info "$program" 2>/dev/null | grep -q DW_AT_comp_dir ||
      { failed=1; echo "FAIL: $cxx built $program with no debug information: the check shows nothing"; }
    for path in "$one" "$two" "$a" "$b"; do
      if grep -q -a -F "$path" "$program"; then
        failed=1
        echo "FAIL: $cxx: ${path#"$scratch"/} is in ${program#"$scratch"/}"
        readelf --debug-dump=info "$program" | grep -m 3 -F "$path"
      fi
    done
  done
done
exit "$failed"
