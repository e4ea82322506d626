#!/bin/sh
# SPDX-License-Identifier: Zlib
# current.sh [--fresh DIR] LINKED CROSS_DIR: whether each Debian package the
# release programs took a part of is the newest version the archive of this
# machine's release has, its updates and security updates included. LINKED
# is programs.sh's record, "PACKAGE VERSION PROGRAM ARCH" a line; a package
# unpacked for another architecture (in CROSS_DIR/ARCH/packages, as
# tests/cross-zlib.sh records it) is asked for as PACKAGE:ARCH, and one this
# release has not for ARCH (riscv64 on Debian 12, which cross-zlib.sh takes
# from the release after it, newest as it fetches it) is not asked.
#
# For each that is older: "PROGRAM links PACKAGE VERSION, and the archive has
# NEWER" on standard output, and the exit status is 1; 0 where all are the
# newest; 2 where apt could not be asked. apt answers from its lists as they
# are, without the network; with --fresh, from lists of the release's archive
# fetched anew into DIR (the machine's own lists are left as they are).
set -eu
fresh=
if [ "${1:-}" = --fresh ]; then
  fresh=${2:?usage: current.sh [--fresh DIR] LINKED CROSS_DIR}
  shift 2
fi
linked=${1:?usage: current.sh [--fresh DIR] LINKED CROSS_DIR}
cross=${2:?usage: current.sh [--fresh DIR] LINKED CROSS_DIR}
export LC_ALL=C
host=$(dpkg --print-architecture)

# What to ask apt for: "PACKAGE VERSION PROGRAM KEY" a line, KEY the name
# apt knows it by.
asked=$(while read -r package version program arch; do
  key=$package
  if [ "$arch" != "$host" ] && [ -f "$cross/$arch/packages" ] &&
    grep -q "^$package $version " "$cross/$arch/packages"; then
    key=$package:$arch
  fi
  echo "$package $version $program $key"
done <"$linked")
[ -n "$asked" ] || exit 0

apt_opts=
if [ -n "$fresh" ]; then
  # The release's own Debian targets as this machine's apt reads them: the
  # release, its updates and its security updates, for every architecture
  # asked about.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  arches=$(echo "$asked" | awk '{ n = split($4, k, ":"); print (n > 1 ? k[2] : "") }' |
    { echo "$host"; cat; } | sed '/^$/d' | sort -u | paste -sd, -)
  mkdir -p "$fresh/lists/partial" "$fresh/cache/archives/partial"
  fresh=$(cd "$fresh" && pwd)
  apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null | sort -u |
    awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security"' |
    while read -r uri suite; do
      printf 'deb [signed-by=%s arch=%s] %s %s main\n' "$keyring" "$arches" "$uri" "$suite"
    done >"$fresh/sources.list"
  [ -s "$fresh/sources.list" ] || { echo "current.sh: apt reads no Debian archive of $codename" >&2; exit 2; }
  apt_opts="-o Dir::Etc::SourceList=$fresh/sources.list -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists=$fresh/lists -o Dir::Cache=$fresh/cache -o APT::Architectures=$arches
    -o APT::Sandbox::User=root"
  # shellcheck disable=SC2086 # one word for each option
  apt-get -q=2 $apt_opts update >&2 || { echo "current.sh: apt could not read the archive" >&2; exit 2; }
fi

# The newest version apt knows of each, "KEY VERSION" a line, from one run
# of apt-cache (each reads the whole of the lists). A package apt knows of
# no version of has no line.
# shellcheck disable=SC2046,SC2086 # one word for each option and package
newest=$(apt-cache $apt_opts policy $(echo "$asked" | awk '{ print $4 }' | sort -u) 2>/dev/null |
  awk '/^[^ ]/ { sub(/:$/, ""); key = $0 }
       /^ *Version table:/ { table = 1; next }
       table && /^ +(\*\*\* )?[^ ]+ [0-9]+$/ { sub(/^ *(\*\*\* )?/, ""); print key, $1; table = 0 }')
if [ -z "$newest" ]; then
  echo "current.sh: apt knows none of the packages the programs link" >&2
  exit 2
fi

stale=0
while read -r package version program key; do
  have=$(echo "$newest" | awk -v k="$key" '$1 == k { print $2; exit }')
  # apt's table is newest first; one of the release it has not is passed over.
  [ -n "$have" ] || continue
  if dpkg --compare-versions "$have" gt "$version"; then
    echo "$program links $package $version, and the archive has $have"
    stale=1
  fi
done <<EOF
$asked
EOF
exit "$stale"
