#!/bin/sh
# SPDX-License-Identifier: Zlib
# sums.sh OUT_DIR VERSION [MISSING]: the release programs' folder as a user downloads
# from it. SHA256SUMS lists every file beside it; a download of one program
# checks against it as the README says (sha256sum --ignore-missing -c
# SHA256SUMS), and a download with one byte changed fails that check; each
# program's name holds the version, its system and architecture, and its
# notes say which zlib and which C library are in it.
# MISSING is programs.sh's list of the programs it could not build, and why.
# Exit 77 means skipped, with the reason.
set -eu
out=$1
version=$2
missing=${3:-}
if [ ! -f "$out/SHA256SUMS" ]; then
  # programs.sh writes no sums where it could build no program, and says why.
  if ! ls "$out"/brelt-* >/dev/null 2>&1 && [ -n "$missing" ] && [ -s "$missing" ]; then
    echo "skipped: programs.sh built no release program: $(paste -sd ';' "$missing" | sed 's/;/; /g')"
    exit 77
  fi
  echo "FAIL: $out/SHA256SUMS is not there"
  exit 1
fi
failed=0
bad() {
  echo "FAIL: $*"
  failed=1
}

# Every file is listed, and nothing else.
listed=$(sed 's/^[0-9a-f]\{64\}  //' "$out/SHA256SUMS" | sort)
present=$(for file in "$out"/*; do
  [ "${file##*/}" = SHA256SUMS ] || echo "${file##*/}"
done | sort)
[ "$listed" = "$present" ] || bad "SHA256SUMS lists \"$listed\", the folder holds \"$present\""
programs=$(echo "$present" | grep -v '\.txt$' || true)
[ -n "$programs" ] || { echo "skipped: programs.sh built no release program"; exit 77; }

for program in $programs; do
  case $program in
    "brelt-$version-linux-"?* | "brelt-$version-windows-"?*.exe) ;;
    *) bad "$program: the name is not brelt-$version-SYSTEM-ARCH" ;;
  esac
  notes=$out/${program%.exe}.txt
  [ -f "$notes" ] || { bad "$program has no notes beside it"; continue; }
  arch=$(echo "${program%.exe}" | sed 's/^brelt-[^-]*-[^-]*-//')
  for line in "version: $version" "architecture: $arch" "zlib: [^ ]" "C library: [^ ]"; do
    grep -q "^$line" "$notes" || bad "$notes has no line \"$line\""
  done
done

# A download of one program, checked as the README says.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
first=$(echo "$programs" | head -1)
cp "$out/SHA256SUMS" "$out/$first" "$scratch/"
(cd "$scratch" && sha256sum --ignore-missing -c SHA256SUMS) >"$scratch/said" 2>&1 ||
  bad "a download of $first fails its check: $(cat "$scratch/said")"
[ "$(cat "$scratch/said")" = "$first: OK" ] || bad "checking a download of $first says: $(cat "$scratch/said")"
# and one with a byte changed.
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 1
open(sys.argv[1], "wb").write(b)' "$scratch/$first"
if (cd "$scratch" && sha256sum --ignore-missing -c SHA256SUMS) >"$scratch/said" 2>&1; then
  bad "a download of $first with a byte changed passes its check"
fi
grep -q "^$first: FAILED$" "$scratch/said" || bad "a changed download: the check says $(cat "$scratch/said")"
[ "$failed" = 0 ] &&
  echo "SHA256SUMS lists the $(echo "$programs" | wc -l) programs, their notes and the licences; a download checks against it, a changed one fails"
exit "$failed"
