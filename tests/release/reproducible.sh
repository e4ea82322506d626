#!/bin/sh
# SPDX-License-Identifier: Zlib
# reproducible.sh SOURCE_DIR: builds the program, the Debian package and the
# source archive from two clones of the commit checked out in SOURCE_DIR, in
# folders of different depths and, where faketime is installed, with the
# second build's clock three days on, and compares them byte for byte.
# Exit 77 means skipped, with the reason.
set -eu
src=$1
for tool in git cpack dpkg-deb sha256sum; do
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
exit "$failed"
