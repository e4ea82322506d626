#!/bin/sh
# SPDX-License-Identifier: Zlib
# cross-zlib.sh DIR ARCH...: the Debian libraries brelt links, for each Debian
# architecture ARCH (i386, arm64, s390x, ...), their runtime and development
# packages unpacked into DIR/ARCH, for the cross-built programs to link and
# run against, and the package and version of each file in DIR/ARCH/packages.
#
# The packages are unpacked rather than installed beside the machine's own:
# a multiarch install needs every architecture's zlib at one version, and the
# archive does not always have them so. Each ARCH must be known to dpkg and
# apt first, as root:
#   dpkg --add-architecture ARCH && apt-get update
# An architecture the archive has none of them for (riscv64, on Debian 12) is
# said and passed over: its build is then skipped, with that reason.
set -eu
dir=${1:?usage: cross-zlib.sh DIR ARCH...}
shift
# What each build links: zlib, and libdeflate, whose static library holds
# the Adler-32 sum brelt -d uses. A library added here is found under DIR/ARCH
# by cmake/linux-cross.cmake.
packages="zlib1g zlib1g-dev libdeflate-dev"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Which of them the archive has, then those downloaded, each with one run of
# apt for every architecture at once: each run reads the whole archive's
# lists, some seconds.
wanted=$(for arch in "$@"; do for package in $packages; do echo "$package:$arch"; done; done)
# shellcheck disable=SC2086 # one word for each package
found=$(apt-cache show --no-all-versions $wanted 2>/dev/null |
  awk '/^Package:/ { p = $2 } /^Architecture:/ { print p ":" $2 }' | sort -u)
if [ -n "$found" ]; then
  # apt's own words only where something other than sandboxing is said.
  # shellcheck disable=SC2086
  (cd "$scratch" && apt-get download -q=2 $found 2>&1) | grep -v -e 'unsandboxed as root' -e '^$' || true
fi
for arch in "$@"; do
  missing=""
  for package in $packages; do
    echo "$found" | grep -qx "$package:$arch" || missing="$missing $package"
  done
  debs=$(ls "$scratch"/*_"$arch".deb 2>/dev/null || true)
  if [ -z "$debs" ]; then
    if dpkg --print-foreign-architectures | grep -qx "$arch"; then
      echo "cross-zlib.sh: the archive apt reads has none of$missing for $arch: its build will be skipped"
    else
      echo "cross-zlib.sh: $arch is not an architecture dpkg knows (dpkg --add-architecture $arch, then apt-get update): its build will be skipped"
    fi
    continue
  fi
  [ -z "$missing" ] ||
    echo "cross-zlib.sh: the archive apt reads has no$missing for $arch: its build will be skipped"
  rm -rf "${dir:?}/$arch"
  for deb in $debs; do
    dpkg-deb -x "$deb" "$dir/$arch"
    echo "$arch: $(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')"
    # Which package and version each file came from, "PACKAGE VERSION
    # /FILE" a line, for the release programs' account of what they link
    # (release/programs.sh).
    package=$(dpkg-deb --show --showformat='${Package} ${Version}' "$deb")
    dpkg-deb --contents "$deb" | awk -v p="$package" '{ sub(/^\./, "", $6); print p, $6 }' \
      >>"$dir/$arch/packages"
  done
  rm -f "$scratch"/*_"$arch".deb
  # The libraries and headers are all the builds use, and the copyright
  # files all the release programs' licences take; nothing else is kept
  # (zlib1g-dev's examples among it).
  find "$dir/$arch/usr/share" -type f ! -path '*/doc/*/copyright' -exec rm -f {} + 2>/dev/null || true
  find "$dir/$arch/usr/share" -depth -type d -empty -exec rmdir {} + 2>/dev/null || true
  # One library folder, as on a merged /usr, where a development link
  # (absolute in the package, as zlib's is) finds the library beside it.
  for lib in "$dir/$arch"/lib/*/*.so*; do
    [ -e "$lib" ] || continue
    ma=$(basename "$(dirname "$lib")")
    mv "$lib" "$dir/$arch/usr/lib/$ma/"
  done
  rm -rf "${dir:?}/$arch/lib"
  for link in "$dir/$arch"/usr/lib/*/*.so; do
    [ -L "$link" ] || continue
    ln -sf "$(basename "$(readlink "$link")")" "$link"
  done
done
