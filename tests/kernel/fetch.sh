#!/bin/sh
# SPDX-License-Identifier: Zlib
# fetch.sh DIR [NAME...]: the kernel of each row of tests/kernels.tsv (or of
# those named), Debian's package from its release, downloaded into DIR/NAME
# through tests/debian-fetch.sh, which has apt check it. The row names a
# package that depends on the release's current kernel; that kernel's own
# package is fetched in turn, and an older one left from an earlier run is
# removed, so DIR/NAME holds one kernel, the release's current. The kernels
# are fetched at once, each with apt lists of its own.
set -eu
dir=${1:?usage: fetch.sh DIR [NAME...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
fetch() {
  name=$1 debian=$2 package=$3
  sh "$here/../debian-fetch.sh" "$debian" "$dir/$name" "$package"
  meta=$(ls -t "$dir/$name/${package}"_*.deb | head -1)
  image=$(dpkg-deb -f "$meta" Depends | sed 's/[ ,(].*//')
  case $image in
    linux-image-[0-9]*) ;;
    *) echo "fetch.sh: $package ($debian) depends on $image, not a kernel's package" >&2; exit 1 ;;
  esac
  sh "$here/../debian-fetch.sh" "$debian" "$dir/$name" "$image"
  for deb in "$dir/$name"/linux-image-*.deb; do
    case $(basename "$deb") in "${image}"_*|"${package}"_*) ;; *) rm -f "$deb" ;; esac
  done
  for deb in "$dir/$name/${package}"_*.deb; do
    [ "$deb" = "$meta" ] || rm -f "$deb"
  done
  echo "$name: $(dpkg-deb -f "$dir/$name/${image}"_*.deb Package Version | tr '\n' ' ')"
}
pids=
rows=$(grep -v -e '^#' -e '^[[:space:]]*$' "$here/../kernels.tsv")
while read -r name debian package _; do
  if [ $# -gt 0 ]; then
    case " $* " in *" $name "*) ;; *) continue ;; esac
  fi
  fetch "$name" "$debian" "$package" &
  pids="$pids $!"
done <<END
$rows
END
failed=0
for pid in $pids; do wait "$pid" || failed=1; done
exit $failed
