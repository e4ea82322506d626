#!/bin/sh
# package.sh BUILD_DIR: installs the build into a scratch prefix, makes the
# Debian package, unpacks it into a scratch root, and runs the installed
# program through a round trip. Exit 77 means skipped, with the reason.
set -eu
build=$1
for tool in cpack dpkg-deb cmp; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/brelt"
test -f "$scratch/prefix/share/man/man1/brelt.1"

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
case "$depends" in
  *zlib1g*) ;;
  *) echo "the package does not depend on zlib1g"; exit 1 ;;
esac
dpkg-deb -x "$deb" "$scratch/root"
brelt=$scratch/root/usr/bin/brelt
test -f "$scratch/root/usr/share/man/man1/brelt.1"

# Text and binary bytes, some pieces long.
for i in $(seq 2000); do echo "line $i of the round trip"; done > "$scratch/data"
head -c 70000 "$brelt" >> "$scratch/data"
"$brelt" < "$scratch/data" > "$scratch/data.z"
"$brelt" -d < "$scratch/data.z" | cmp - "$scratch/data"
echo "the installed brelt round-trips $(wc -c < "$scratch/data") bytes"
