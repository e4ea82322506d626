#!/bin/sh
# SPDX-License-Identifier: Zlib
# debian-fetch.sh SUITE DIR PACKAGE...: Debian's packages PACKAGE (NAME or
# NAME:ARCH) from the release SUITE (bullseye, trixie, ...), downloaded into
# DIR, for what this machine's own release lacks: a kernel to boot, a library
# for an architecture it does not release.
#
# They come from the mirror this machine's apt already reads, through apt
# with a state of its own (the machine's sources, lists and architectures are
# left as they are), so apt checks them as it checks any package: the
# release's signature against Debian's archive keyring, and each package's
# hash. The lists are kept in DIR/.apt, so a second run reads them again
# only if the archive has changed them.
set -eu
suite=${1:?usage: debian-fetch.sh SUITE DIR PACKAGE...}
dir=${2:?usage: debian-fetch.sh SUITE DIR PACKAGE...}
shift 2
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || { echo "debian-fetch.sh: no $keyring (debian-archive-keyring)" >&2; exit 1; }

# The Debian mirror of this machine's own release.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null |
  awk -v c="$codename" '$2 == c { print $1; exit }')
[ -n "$mirror" ] || { echo "debian-fetch.sh: apt reads no mirror of $codename" >&2; exit 1; }

# The architectures the packages are for.
arches=$(dpkg --print-architecture)
for package in "$@"; do
  case $package in *:*) arches="$arches ${package#*:}" ;; esac
done
arches=$(printf '%s\n' $arches | sort -u | paste -sd, -)

mkdir -p "$dir/.apt/lists/partial" "$dir/.apt/cache/archives/partial"
dir=$(cd "$dir" && pwd)
state=$dir/.apt
printf 'deb [signed-by=%s arch=%s] %s %s main\n' "$keyring" "$arches" "$mirror" "$suite" \
  >"$state/sources.list"
apt_here() {
  apt-get -q=2 -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" \
    -o Dir::State::status=/dev/null -o APT::Architecture="$(dpkg --print-architecture)" \
    -o APT::Architectures="$arches" -o APT::Sandbox::User=root "$@"
}
apt_here update
cd "$dir"
apt_here download "$@"
