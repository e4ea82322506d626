#!/bin/sh
# SPDX-License-Identifier: Zlib
# guest.sh OUT CASES FILTER SHARDS FOLDER...: inside the guest, the cases of
# FILTER for each build whose description is in FOLDER, its cases split
# into SHARDS runs of the case program CASES at once, all builds at once;
# each run keeps its gtest XML, its output and its exit status in OUT, as
# BUILD-SHARD.xml, .log and .status. OUT also gets the kernel's release
# (uname) and the guest's uptime when the cases began and ended.
out=$1 cases=$2 filter=$3 shards=$4
shift 4
uname -r >"$out/uname"
read -r up _ </proc/uptime
echo "$up" >"$out/began"
for folder in "$@"; do
  build=$(basename "$folder")
  shard=0
  while [ "$shard" -lt "$shards" ]; do
    (
      cd "$folder" || exit 1
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$cases" --gtest_filter="$filter" \
        --gtest_output="xml:$out/$build-$shard.xml" >"$out/$build-$shard.log" 2>&1
      echo "$?" >"$out/$build-$shard.status"
    ) &
    shard=$((shard + 1))
  done
done
wait
read -r up _ </proc/uptime
echo "$up" >"$out/ended"
