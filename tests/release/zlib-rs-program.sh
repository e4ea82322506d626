#!/bin/sh
# SPDX-License-Identifier: Zlib
# zlib-rs-program.sh PROGRAM RUNS MISSING WORK_DIR: a release program that
# decodes with zlib-rs (its notes say so), run as tests/builds.tsv's row
# for its architecture runs (RUNS: qemu-NAME under qemu-user-static, or
# native or loader for one this kernel runs itself), beside the same
# program on zlib's inflate, which release/programs.sh builds into
# WORK_DIR/one/NAME.zlib: on each stream, good and damaged, both give the
# same bytes out, the same standard error and the same exit status, and on
# a good one the bytes that went in. MISSING is programs.sh's list of the
# programs it could not build, "NAME: why" a line.
# Exit 77 means skipped, with the reason.
set -eu
program=$1
runs=$2
missing=$3
work=$4
name=$(basename "$program" | sed 's/^brelt-[^-]*-//')
. "$(dirname "$0")/release-program.sh"
release_program "$program" "$missing" "$name"
if ! grep -q '^inflate: zlib-rs ' "$program.txt"; then
  why=$(awk -v n="$name" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' "$work/inflate")
  skip "$name decodes with zlib's inflate: ${why:-programs.sh said not why}"
fi
twin=$work/one/$name.zlib/brelt
[ -f "$twin" ] || { echo "FAIL: $name's twin on zlib's inflate, $twin, is not there"; exit 1; }
cmp -s "$program" "$twin" && { echo "FAIL: $name on zlib-rs is the same bytes as on zlib"; exit 1; }
command -v python3 >/dev/null || skip "python3 is not installed (its zlib makes the streams)"
run=
case $runs in
  qemu-*)
    run=$(command -v "$runs-static") ||
      skip "$runs-static is not installed (qemu-user-static), which runs $name"
    ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The data: text, and bytes of the program itself, some pieces long; and
# the streams, named for what each is.
i=0
while [ $i -lt 3000 ]; do
  echo "line $i of the data for zlib-rs"
  i=$((i + 1))
done >"$scratch/data"
head -c 300000 "$program" >>"$scratch/data"
python3 - "$scratch" <<'EOF'
import sys
import zlib

d = sys.argv[1]
data = open(d + "/data", "rb").read()


def whole(c):
    return c.compress(data) + c.flush()


best = zlib.compress(data, 9)
half = len(best) // 2
streams = {
    "best": best,
    "fast": zlib.compress(data, 1),
    "stored": zlib.compress(data, 0),
    "huffman": whole(zlib.compressobj(6, zlib.DEFLATED, 15, 9, zlib.Z_HUFFMAN_ONLY)),
    "small_window": whole(zlib.compressobj(9, zlib.DEFLATED, 9)),
    "damaged": best[:half] + bytes([best[half] ^ 0x55]) + best[half + 1:],
    "truncated": best[:half],
    "bad_header": bytes([best[0], best[1] ^ 1]) + best[2:],
    "bad_check": best[:-1] + bytes([best[-1] ^ 1]),
    "dictionary": whole(zlib.compressobj(zdict=b"line of the data")),
    "trailing": best + b"more",
    "empty": b"",
}
for name, stream in streams.items():
    open(d + "/" + name + ".z", "wb").write(stream)
EOF

failed=0
bad() {
  echo "FAIL: $name, $*"
  failed=1
}
decode() { # PROGRAM STREAM TAG: TAG.out, TAG.err, TAG.status in scratch
  # shellcheck disable=SC2086 # run is empty or one word
  $run "$1" -d <"$2" >"$scratch/$3.out" 2>"$scratch/$3.err" && echo 0 >"$scratch/$3.status" ||
    echo $? >"$scratch/$3.status"
}
cases=0
for stream in best fast stored huffman small_window damaged truncated bad_header bad_check \
  dictionary trailing empty; do
  decode "$program" "$scratch/$stream.z" rs
  decode "$twin" "$scratch/$stream.z" zlib
  cases=$((cases + 1))
  if ! cmp -s "$scratch/rs.out" "$scratch/zlib.out"; then
    bad "$stream: $(wc -c <"$scratch/rs.out") bytes out, and on zlib's inflate $(wc -c <"$scratch/zlib.out")," \
      "first differing at $(cmp "$scratch/rs.out" "$scratch/zlib.out" 2>&1 | head -1)"
  fi
  cmp -s "$scratch/rs.err" "$scratch/zlib.err" ||
    bad "$stream: standard error \"$(head -c 300 "$scratch/rs.err")\", and on zlib's inflate" \
      "\"$(head -c 300 "$scratch/zlib.err")\""
  [ "$(cat "$scratch/rs.status")" = "$(cat "$scratch/zlib.status")" ] ||
    bad "$stream: exit status $(cat "$scratch/rs.status"), and on zlib's inflate $(cat "$scratch/zlib.status")"
  case $stream in
    best | fast | stored | huffman | small_window)
      [ "$(cat "$scratch/rs.status")" = 0 ] || bad "$stream: exit status $(cat "$scratch/rs.status"), not 0"
      cmp -s "$scratch/rs.out" "$scratch/data" || bad "$stream: it decodes to other bytes than went in"
      ;;
    damaged | truncated | bad_header | bad_check | dictionary)
      [ "$(cat "$scratch/rs.status")" != 0 ] || bad "$stream: exit status 0 for a stream that is not whole"
      ;;
  esac
done

[ "$failed" = 0 ] &&
  echo "$name on zlib-rs${run:+ under $(basename "$run")}: $cases streams, good and damaged, as on zlib's inflate"
exit "$failed"
