#!/bin/sh
# SPDX-License-Identifier: Zlib
# newest.sh SOURCE_DIR WORK_DIR CROSS_DIR: the release programs the suite made
# (release/programs.sh, in WORK_DIR) link the newest version apt knows of
# each Debian package they took a part of, as release/current.sh found it
# (WORK_DIR/stale); and that check finds an older one: a package this
# machine's program linked, claimed at a version older than any, is named,
# and at the version linked, where that is the newest, it is not. Without the network: apt's lists as they are.
# Exit 77 means skipped, with the reason.
set -eu
src=$1
work=$2
cross=$3
linked=$work/linked.sorted
if [ ! -s "$linked" ]; then
  echo "skipped: programs.sh linked no release program: $(paste -sd ';' "$work/missing" 2>/dev/null |
    sed 's/;/; /g')"
  exit 77
fi
if [ -f "$work/unasked" ]; then
  echo "skipped: $(cat "$work/unasked")"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/newest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The control: a package of this machine's own, older and as linked.
host=$(dpkg --print-architecture)
awk -v h="$host" '$4 == h' "$linked" | head -1 >"$scratch/mine"
if [ ! -s "$scratch/mine" ]; then
  echo "skipped: no program for $host was linked, whose packages apt knows"
  exit 77
fi
read -r package version program arch <"$scratch/mine"
echo "$package 0~ $program $arch" >"$scratch/older"
status=0
sh "$src/release/current.sh" "$scratch/older" "$cross" >"$scratch/said" || status=$?
if [ "$status" != 1 ] || ! grep -q "^$program links $package 0~, and the archive has " "$scratch/said"; then
  echo "FAIL: $package at 0~ was not found older than the archive's (status $status):"
  cat "$scratch/said"
  exit 1
fi
if ! grep -q "^$program links $package $version," "$work/stale"; then
  echo "$package $version $program $arch" >"$scratch/linked"
  status=0
  sh "$src/release/current.sh" "$scratch/linked" "$cross" >"$scratch/said" || status=$?
  if [ "$status" != 0 ]; then
    echo "FAIL: $package $version, the newest a moment ago, is found older (status $status):"
    cat "$scratch/said"
    exit 1
  fi
fi

if [ -s "$work/stale" ]; then
  echo "skipped: this machine's packages are older than its archive's, and the release programs" \
    "(cmake --workflow --preset programs) refuse them: $(paste -sd ';' "$work/stale" |
      sed 's/;/; /g') (apt-get install --only-upgrade PACKAGE)"
  exit 77
fi
echo "the release programs link the newest of the $(wc -l <"$linked") packages they take parts of"
