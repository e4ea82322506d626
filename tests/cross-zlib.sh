#!/bin/sh
# SPDX-License-Identifier: Zlib
# cross-zlib.sh DIR ARCH...: Debian's zlib for each Debian architecture ARCH
# (i386, arm64, s390x, ...), its runtime and development packages unpacked
# into DIR/ARCH, for the cross-built programs to link and run against, and
# the package and version of each file in DIR/ARCH/packages.
#
# The packages are unpacked rather than installed beside the machine's own
# zlib: a multiarch install needs every architecture's zlib at one version,
# and the archive does not always have them so. Each ARCH must be known to
# dpkg and apt first, as root:
#   dpkg --add-architecture ARCH && apt-get update
# An architecture the archive has no zlib for (riscv64, on Debian 12) is
# said and passed over: its build is then skipped, with that reason.
set -eu
dir=${1:?usage: cross-zlib.sh DIR ARCH...}
shift
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for arch in "$@"; do
  # apt's own words only where it fails for another reason than a missing
  # package, which is said below.
  said=$(cd "$scratch" && apt-get download -q=2 "zlib1g:$arch" "zlib1g-dev:$arch" 2>&1) || true
  printf '%s\n' "$said" | grep -v -e 'unsandboxed as root' -e 'Unable to locate package' -e '^$' || true
  debs=$(ls "$scratch"/zlib1g*_"$arch".deb 2>/dev/null || true)
  if [ -z "$debs" ]; then
    if dpkg --print-foreign-architectures | grep -qx "$arch"; then
      echo "cross-zlib.sh: the archive apt reads has no zlib1g for $arch: its build will be skipped"
    else
      echo "cross-zlib.sh: $arch is not an architecture dpkg knows (dpkg --add-architecture $arch, then apt-get update): its build will be skipped"
    fi
    continue
  fi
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
  rm -f "$scratch"/*.deb
  # One library folder, as on a merged /usr, where the development link
  # (absolute in the package) finds the library beside it.
  for lib in "$dir/$arch"/lib/*/libz.so*; do
    ma=$(basename "$(dirname "$lib")")
    mv "$lib" "$dir/$arch/usr/lib/$ma/"
  done
  rm -rf "${dir:?}/$arch/lib"
  for link in "$dir/$arch"/usr/lib/*/libz.so; do
    ln -sf "$(basename "$(readlink "$link")")" "$link"
  done
done
