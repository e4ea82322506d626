#!/bin/sh
# SPDX-License-Identifier: Zlib
# package.sh BUILD_DIR: installs the build into a scratch prefix, makes the
# Debian package, checks it with lintian where that is installed, installs it
# with dpkg into a scratch root, and runs the installed program through a
# round trip. Exit 77 means skipped, with the reason.
set -eu
build=$1
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file cmp gzip; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# cmake --install: the program and its manual page, and nothing else, for a
# distribution's packaging to take as they are.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/brelt ./share/man/man1/brelt.1.gz " ] ||
  { echo "cmake --install put in place: $installed (the program and its manual page only, expected)"; exit 1; }
test -x "$scratch/prefix/bin/brelt"
echo "cmake --install: $installed"

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/*.deb)
for doc in usr/share/doc/brelt/copyright usr/share/doc/brelt/changelog.gz; do
  dpkg-deb -c "$deb" | grep -q " \./$doc\$" || { echo "the package has no $doc"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
case "$depends" in
  *zlib1g*) ;;
  *) echo "the package does not depend on zlib1g"; exit 1 ;;
esac

# Every error and warning lintian knows of, and the informational tags too
# for whoever reads the log.
if command -v lintian >/dev/null; then
  status=0
  tags=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
  echo "lintian:"
  echo "$tags" | grep -v 'running with root privileges' || true
  [ "$status" -eq 0 ] || { echo "lintian reports errors or warnings (exit $status)"; exit 1; }
  echo "lintian: no error, no warning"
else
  echo "lintian is not installed: the package is not checked against Debian's policy"
fi

# dpkg installs it into a root of its own; libc6 and zlib1g are those of
# this machine, which that root's package database does not know.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb" >/dev/null 2>&1 ||
  { dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb"; exit 1; }
dpkg --root="$root" -s brelt | grep -q '^Status: install ok installed' ||
  { echo "dpkg does not show brelt installed"; exit 1; }
brelt=$root/usr/bin/brelt
zcat "$root/usr/share/man/man1/brelt.1.gz" | grep -q '^\.TH BRELT 1' ||
  { echo "the installed manual page is not brelt's"; exit 1; }

# Text and binary bytes, some pieces long.
for i in $(seq 2000); do echo "line $i of the round trip"; done > "$scratch/data"
head -c 70000 "$brelt" >> "$scratch/data"
"$brelt" < "$scratch/data" > "$scratch/data.z"
"$brelt" -d < "$scratch/data.z" | cmp - "$scratch/data"
echo "the installed brelt round-trips $(wc -c < "$scratch/data") bytes"
