#!/bin/sh
# SPDX-License-Identifier: Zlib
# zlib-rs.sh OUT_DIR [ARCH...]: zlib-rs's inflate for the release programs,
# built where Debian unstable's rustc, cargo and librust-libz-rs-sys-dev are
# (its chroot: Debian 12, which makes the release, has neither the crates nor
# a rustc new enough), for each Debian architecture ARCH, or each Linux one
# tests/builds.tsv names. Into OUT_DIR, for release/programs.sh --zlib-rs:
#
#   ARCH/libbrelt_zlib_rs.a   the static library, as cmake/zlib-rs-cargo.cmake
#                             builds it (the build tree's way), for ARCH's
#                             Rust triple
#   ARCH/LICENSE-*            the licences of the crates and of Rust's core
#                             library in it
#   manifest                  "ARCH KEY=VALUE..." a line: its target,
#                             rustc's version (rustc-version), each crate's
#                             and each Debian package's (rustc's too)
#   missing                   "ARCH: why" a line for each not built
#
# Each target's core library is Debian's libstd-rust-dev for it, unpacked
# into OUT_DIR as a sysroot of its own rather than installed: a multiarch
# install of it drags in that architecture's LLVM, whose versions are not
# always the same across architectures in unstable, and then conflict.
# apt must know each architecture (dpkg --add-architecture ARCH, then
# apt-get update). An architecture that cannot be built is said, and
# written to missing; the status is 0 unless none is built.
set -eu
out=${1:?usage: zlib-rs.sh OUT_DIR [ARCH...]}
shift
src=$(cd "$(dirname "$0")/.." && pwd)
export LC_ALL=C
for tool in cargo rustc cmake make dpkg-architecture dpkg-deb dpkg-query apt-get; do
  command -v "$tool" >/dev/null || { echo "zlib-rs.sh: $tool is not installed" >&2; exit 1; }
done
registry=/usr/share/cargo/registry
for crate in libz-rs-sys zlib-rs; do
  ls -d "$registry/$crate"-0.* >/dev/null 2>&1 ||
    { echo "zlib-rs.sh: $registry has no $crate (librust-libz-rs-sys-dev)" >&2; exit 1; }
done
host=$(dpkg --print-architecture)
if [ $# = 0 ]; then
  # shellcheck disable=SC2046 # one word for each architecture
  set -- $(cmake -D 'columns=system;debian' -P "$src/cmake/builds.cmake" |
    awk -v h="$host" '$1 == "linux" { a = $2 == "-" ? h : $2; if (!seen[a]++) print a }')
fi
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
: >"$out/manifest"
: >"$out/missing"

missing() { # ARCH WHY
  echo "zlib-rs.sh: $1 is not built: $2"
  echo "$1: $2" >>"$out/missing"
}

# Debian's Rust triple for ARCH, as its own packages name it.
triple() {
  # shellcheck disable=SC2016 # make's variable, for make
  printf 'include /usr/share/rustc/architecture.mk\nall:\n\t@echo $(DEB_HOST_RUST_TYPE)\n' |
    dpkg-architecture -a"$1" -c make -s -f - 2>/dev/null
}

rustc_package=$(dpkg-query -S "$(readlink -f "$(command -v rustc)")" | sed 's/:.*//')
rustc_version=$(dpkg-query -W -f '${Version}' "$rustc_package")
rustc_said=$(rustc --version | awk '{ print $2 }')
# The crate cargo takes: the newest 0.x the registry has (Debian packs one).
folder() {
  find "$registry" -maxdepth 1 -name "$1-0.*" | sort -V | tail -1
}
crates=
for crate in libz-rs-sys zlib-rs; do
  folder=$(folder "$crate")
  package=$(dpkg-query -S "$folder/Cargo.toml" | sed 's/:.*//')
  crates="$crates $crate=${folder##*-} $package=$(dpkg-query -W -f '${Version}' "$package")"
done

for arch in "$@"; do
  target=$(triple "$arch")
  work=$out/.work/$arch
  mkdir -p "$work/debs"
  # The core library, at rustc's own version: any other does not load.
  if ! (cd "$work/debs" && apt-get download -q=2 "libstd-rust-dev:$arch=$rustc_version") \
    >"$work/download.log" 2>&1; then
    missing "$arch" "Debian unstable has no libstd-rust-dev $rustc_version for $arch\
 ($(grep -v unsandboxed "$work/download.log" | head -1))"
    continue
  fi
  dpkg-deb -x "$work/debs"/libstd-rust-dev_*.deb "$work/sysroot"
  if ! cmake -D "DIR=$work/cargo" -D "TARGET=$target" -D "SYSROOT=$work/sysroot/usr" \
    -D "REGISTRY=$registry" -P "$src/cmake/zlib-rs-cargo.cmake" >"$work/build.log" 2>&1; then
    missing "$arch" "cargo build --target $target failed: $(grep -m 1 '^error' "$work/build.log" ||
      tail -1 "$work/build.log")"
    continue
  fi
  mkdir "$out/$arch"
  cp "$work/cargo/target/$target/release/libbrelt_zlib_rs.a" "$out/$arch/"
  for crate in libz-rs-sys zlib-rs; do
    cp "$(folder "$crate")/LICENSE" "$out/$arch/LICENSE-$crate"
  done
  cp "$work/sysroot/usr/share/doc/libstd-rust-dev/copyright" "$out/$arch/LICENSE-rust-core"
  std=$(dpkg-deb -f "$work/debs"/libstd-rust-dev_*.deb Version)
  echo "$arch target=$target rustc-version=$rustc_said $rustc_package=$rustc_version$crates" \
    "libstd-rust-dev=$std" >>"$out/manifest"
  echo "zlib-rs.sh: $arch ($target): $(wc -c <"$out/$arch/libbrelt_zlib_rs.a") bytes"
  rm -rf "$work" # its logs are kept where it failed
done
[ -s "$out/manifest" ] || { echo "zlib-rs.sh: FAIL: no architecture was built"; exit 1; }
echo "zlib-rs.sh: built for $(cut -d' ' -f1 "$out/manifest" | paste -sd ' ' -) in $out"
