#!/bin/sh
# SPDX-License-Identifier: Zlib
# cross-zlib.sh DIR ARCH...: the Debian libraries brelt links, for each Debian
# architecture ARCH (i386, arm64, s390x, ...), their runtime and development
# packages unpacked into DIR/ARCH, for the cross-built programs to link and
# run against, with the other libraries a cross build may link (GoogleTest,
# for a cross build of the suite itself: build.cross), and the package and
# version of each file in DIR/ARCH/packages.
#
# The packages are unpacked rather than installed beside the machine's own:
# a multiarch install needs every architecture's zlib at one version, and the
# archive does not always have them so. They come from the machine's own
# release, through apt, where dpkg knows ARCH (as root: dpkg
# --add-architecture ARCH && apt-get update); where that release has not all
# of them for ARCH (riscv64, on Debian 12), all from the release after it,
# through tests/debian-fetch.sh, checked as apt checks any package. An
# architecture neither has is said and passed over: its build is then
# skipped, with that reason.
set -eu
dir=${1:?usage: cross-zlib.sh DIR ARCH...}
shift
# What each build links, all from one release: zlib, libdeflate, whose static
# library holds the Adler-32 sum brelt -d uses, and GoogleTest. A library
# added here is found under DIR/ARCH by cmake/linux-cross.cmake.
packages="zlib1g zlib1g-dev libdeflate-dev libgtest-dev"
# The release to take them from where the machine's has not all of them.
newer=trixie
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
release=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Which of them the machine's release has, then those downloaded, with one
# run of apt for every architecture at once: each run reads the whole
# archive's lists, some seconds.
wanted=$(for arch in "$@"; do for package in $packages; do echo "$package:$arch"; done; done)
# shellcheck disable=SC2086 # one word for each package
found=$(apt-cache show --no-all-versions $wanted 2>/dev/null |
  awk '/^Package:/ { p = $2 } /^Architecture:/ { print p ":" $2 }' | sort -u)
if [ -n "$found" ]; then
  # apt's own words only where something other than sandboxing is said.
  # shellcheck disable=SC2086
  (cd "$scratch" && apt-get download -q=2 $found 2>&1) | grep -v -e 'unsandboxed as root' -e '^$' || true
fi

count() { # the packages for arch in the scratch folder
  n=0
  for deb in "$scratch"/*_"$arch".deb; do [ -e "$deb" ] && n=$((n + 1)); done
  echo "$n"
}
all=$(echo $packages | wc -w)
for arch in "$@"; do
  from=$release
  if [ "$(count)" -ne "$all" ]; then
    rm -f "$scratch"/*_"$arch".deb
    mine=$(for package in $packages; do echo "$package:$arch"; done)
    # The lists are kept beside the packages, for the next run.
    # shellcheck disable=SC2086
    if sh "$here/debian-fetch.sh" "$newer" "$dir/.$newer" $mine >"$scratch/fetch.log" 2>&1; then
      mv "$dir/.$newer"/*_"$arch".deb "$scratch/"
      from=$newer
    else
      grep -v -e 'unsandboxed as root' -e 'Unable to locate package' -e '^$' "$scratch/fetch.log" || true
    fi
  fi
  if [ "$(count)" -ne "$all" ]; then
    rm -f "$scratch"/*_"$arch".deb
    echo "cross-zlib.sh: neither $release nor $newer has all of $packages for $arch: its build will be skipped"
    continue
  fi
  rm -rf "${dir:?}/$arch"
  echo "$arch, from $from:"
  for deb in "$scratch"/*_"$arch".deb; do
    dpkg-deb -x "$deb" "$dir/$arch"
    echo "  $(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')"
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
    [ -e "$lib" ] || continue # a release with its libraries in /usr already
    ma=$(basename "$(dirname "$lib")")
    mv "$lib" "$dir/$arch/usr/lib/$ma/"
  done
  rm -rf "${dir:?}/$arch/lib"
  for link in "$dir/$arch"/usr/lib/*/*.so; do
    [ -L "$link" ] || continue
    ln -sf "$(basename "$(readlink "$link")")" "$link"
  done
done
