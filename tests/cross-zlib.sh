#!/bin/sh
# SPDX-License-Identifier: Zlib
# cross-zlib.sh DIR ARCH...: Debian's zlib for each Debian architecture ARCH
# (i386, arm64, s390x, ...), its runtime and development packages unpacked
# into DIR/ARCH, for the cross-built programs to link and run against, with
# the other libraries a cross build may link (GoogleTest, for a cross build
# of the suite itself: build.cross).
#
# The packages are unpacked rather than installed beside the machine's own
# zlib: a multiarch install needs every architecture's zlib at one version,
# and the archive does not always have them so. They come from the
# machine's own release, through apt, where dpkg knows ARCH (as root:
# dpkg --add-architecture ARCH && apt-get update); where that release has
# none for ARCH (riscv64, on Debian 12), from the release after it, through
# tests/debian-fetch.sh, checked as apt checks any package. An architecture
# neither has is said and passed over: its build is then skipped, with that
# reason.
set -eu
dir=${1:?usage: cross-zlib.sh DIR ARCH...}
shift
# The packages each architecture's builds link, all from one release.
packages="zlib1g zlib1g-dev libgtest-dev"
# The release to take them from where the machine's has none.
newer=trixie
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
here=$(dirname "$0")
count() { # the packages for arch in the scratch folder
  n=0
  for deb in "$scratch"/*_"$arch".deb; do [ -e "$deb" ] && n=$((n + 1)); done
  echo "$n"
}
for arch in "$@"; do
  wanted=
  for package in $packages; do wanted="$wanted $package:$arch"; done
  from=
  if dpkg --print-foreign-architectures | grep -qx "$arch"; then
    # apt's own words only where it fails for another reason than a missing
    # package.
    # shellcheck disable=SC2086 # the packages are words
    said=$(cd "$scratch" && apt-get download -q=2 $wanted 2>&1) || true
    printf '%s\n' "$said" | grep -v -e 'unsandboxed as root' -e 'Unable to locate package' -e '^$' || true
    from=$(. /etc/os-release && echo "$VERSION_CODENAME")
  fi
  if [ "$(count)" -ne "$(echo $packages | wc -w)" ]; then
    rm -f "$scratch"/*.deb
    # The lists are kept beside the packages, for the next run.
    # shellcheck disable=SC2086
    if sh "$here/debian-fetch.sh" "$newer" "$dir/.$newer" $wanted >"$scratch/fetch.log" 2>&1; then
      mv "$dir/.$newer"/*_"$arch".deb "$scratch/"
      from=$newer
    else
      grep -v -e 'unsandboxed as root' -e 'Unable to locate package' -e '^$' "$scratch/fetch.log" || true
    fi
  fi
  if [ "$(count)" -ne "$(echo $packages | wc -w)" ]; then
    rm -f "$scratch"/*.deb
    echo "cross-zlib.sh: neither this machine's release nor $newer has $packages for $arch: its build will be skipped"
    continue
  fi
  rm -rf "${dir:?}/$arch"
  echo "$arch, from $from:"
  for deb in "$scratch"/*_"$arch".deb; do
    dpkg-deb -x "$deb" "$dir/$arch"
    echo "  $(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')"
  done
  rm -f "$scratch"/*.deb
  # One library folder, as on a merged /usr, where the development link
  # (absolute in the package) finds the library beside it.
  for lib in "$dir/$arch"/lib/*/libz.so*; do
    [ -e "$lib" ] || continue # a release with its libraries in /usr already
    ma=$(basename "$(dirname "$lib")")
    mv "$lib" "$dir/$arch/usr/lib/$ma/"
  done
  rm -rf "${dir:?}/$arch/lib"
  for link in "$dir/$arch"/usr/lib/*/libz.so; do
    ln -sf "$(basename "$(readlink "$link")")" "$link"
  done
done
