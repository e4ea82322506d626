#!/bin/sh
# SPDX-License-Identifier: Zlib
# programs.sh [--fetch] [--allow-missing] [--zlib-rs DIR] SOURCE_DIR OUT_DIR WORK_DIR CROSS_DIR:
# the release programs, for people who download brelt rather than take their
# distribution's package. Into OUT_DIR:
#
#   brelt-VERSION-linux-ARCH       a static brelt for each Linux architecture
#                                  tests/builds.tsv names (ARCH as Debian
#                                  names it), static-pie where the target's
#                                  C library has what that takes
#   brelt-VERSION-windows-x64.exe  brelt for 64-bit Windows, needing no DLL
#                                  but Windows' own
#   brelt-VERSION-SYSTEM-ARCH.txt  beside each: its version, system and
#                                  architecture, its inflate (zlib's or
#                                  zlib-rs's), zlib's and the C library's
#                                  versions, and every part linked into it,
#                                  with the Debian package it came from
#   brelt-VERSION-licences.txt     brelt's licence and those of all that is
#                                  linked in
#   SHA256SUMS                     the SHA-256 of each of those files
#
# Each program is built twice from SOURCE_DIR, by the ordinary CMake build
# with BRELT_STATIC, in two folders of WORK_DIR: the second with another
# umask, locale and time zone and, where faketime is installed, its clock
# three days on. The two must be the same bytes, or this fails.
#
# CROSS_DIR holds Debian's zlib for each other architecture, as
# tests/cross-zlib.sh unpacks it; --fetch has it unpack them there first,
# and fails the run where a package linked is older than the newest the
# release's archive has, which it reads anew (release/current.sh).
# A program whose compiler, C library or zlib is not here is said, and fails
# the run; with --allow-missing it is only said, and written to
# WORK_DIR/missing ("NAME: why" a line), for the test suite to skip that
# program's checks with the reason.
#
# --zlib-rs DIR: zlib-rs's inflate for each architecture, as release/zlib-rs.sh
# builds it in Debian unstable. A Linux program whose architecture has it
# there decodes with it (BRELT_INFLATE=zlib-rs), unless that makes the
# program, stripped, more than ZLIB_RS_GROWTH bytes (150000) larger than
# with zlib's inflate, which it is then built with, as is every other
# program; which one each has, and why, is said, and written to
# WORK_DIR/inflate ("NAME INFLATE why" a line). Each of those is built with
# zlib's inflate besides, into WORK_DIR/one/NAME.zlib, to be compared with.
set -eu
usage="usage: programs.sh [--fetch] [--allow-missing] [--zlib-rs DIR] SOURCE_DIR OUT_DIR WORK_DIR CROSS_DIR"
fetch=
allow_missing=
zrs=
while [ $# -gt 0 ]; do
  case $1 in
    --fetch) fetch=1 ;;
    --allow-missing) allow_missing=1 ;;
    --zlib-rs)
      [ $# -gt 1 ] || { echo "$usage" >&2; exit 2; }
      zrs=$(cd "$2" && pwd)
      shift
      ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# = 4 ] || { echo "$usage" >&2; exit 2; }
src=$(cd "$1" && pwd)
out=$2
work=$3
cross=$4
export LC_ALL=C
for tool in cmake ninja dpkg dpkg-query readelf sha256sum; do
  command -v "$tool" >/dev/null || { echo "programs.sh: $tool is not installed" >&2; exit 1; }
done
host=$(dpkg --print-architecture)

# A fresh start: nothing of an earlier run is reused.
rm -rf "$work" "$out"
mkdir -p "$work" "$out"
work=$(cd "$work" && pwd)
out=$(cd "$out" && pwd)
cross=$(mkdir -p "$cross" && cd "$cross" && pwd)
: >"$work/missing"
: >"$work/inflate"
: >"$work/rust"
growth=${ZLIB_RS_GROWTH:-150000}

missing() { # NAME WHY
  echo "programs.sh: $1 is not built: $2"
  echo "$1: $2" >>"$work/missing"
}

# The programs: one for each Linux architecture in the table (the first
# row that names it; - is this machine's), and one for Windows.
: >"$work/programs"
cmake -D 'columns=system;debian;triplet' -P "$src/cmake/builds.cmake" |
  while IFS=$(printf '\t') read -r system debian triplet; do
    case $system in
      linux)
        arch=$debian
        [ "$arch" != - ] || arch=$host
        name=linux-$arch
        ;;
      windows) name=windows-x64 ;;
      *) continue ;;
    esac
    grep -q "^$name " "$work/programs" || echo "$name $system $arch $triplet" >>"$work/programs"
  done

if [ -n "$fetch" ]; then
  # shellcheck disable=SC2046 # one word for each architecture
  sh "$src/tests/cross-zlib.sh" "$cross" $(awk -v h="$host" '$2 == "linux" && $3 != h { print $3 }' \
    "$work/programs")
fi

# One build: configured afresh in its own folder, without a packager's
# flags for this machine (which are not the release's), then the program
# alone.
configure_args() { # SYSTEM ARCH TRIPLET: the arguments for cmake's configure
  case $1 in
    windows) echo "-DCMAKE_TOOLCHAIN_FILE=$src/cmake/mingw-w64.cmake" ;;
    *)
      # Every Linux program sums with libdeflate: asked for, it must be there.
      if [ "$3" = - ]; then
        echo "-DBRELT_LIBDEFLATE=ON"
      else
        echo "-DBRELT_LIBDEFLATE=ON -DCMAKE_TOOLCHAIN_FILE=$src/cmake/linux-cross.cmake" \
          "-DBRELT_TRIPLET=$3 -DBRELT_MULTIARCH=$("$3-gcc" -print-multiarch)" \
          "-DBRELT_CROSS_ZLIB=$cross/$2"
      fi
      ;;
  esac
}

# Why SYSTEM ARCH TRIPLET cannot be built here, or nothing.
cannot_build() {
  system=$1 arch=$2 triplet=$3
  cxx=c++
  [ "$triplet" = - ] || cxx=$triplet-g++
  command -v "$cxx" >/dev/null || { echo "$cxx is not installed"; return; }
  if [ "$system" = windows ]; then
    [ -f "/usr/$triplet/lib/libz.a" ] || echo "zlib for mingw-w64 is not installed (libz-mingw-w64-dev)"
    return
  fi
  libc=$("$cxx" -print-file-name=libc.a)
  [ "$libc" != libc.a ] || { echo "$cxx has no static C library, libc.a"; return; }
  if [ "$triplet" = - ]; then
    if [ "$("$cxx" -print-file-name=libz.a)" = libz.a ]; then
      echo "zlib's static archive, libz.a, is not installed (zlib1g-dev)"
    elif [ "$("$cxx" -print-file-name=libdeflate.a)" = libdeflate.a ]; then
      echo "libdeflate's static archive, libdeflate.a, is not installed (libdeflate-dev)"
    fi
    return
  fi
  ma=$("$triplet-gcc" -print-multiarch)
  if [ ! -f "$cross/$arch/usr/lib/$ma/libz.a" ]; then
    echo "Debian's zlib for $arch is not in $cross/$arch (tests/cross-zlib.sh)"
  elif [ ! -f "$cross/$arch/usr/lib/$ma/libdeflate.a" ]; then
    echo "Debian's libdeflate for $arch is not in $cross/$arch (tests/cross-zlib.sh)"
  fi
}

later=
if command -v faketime >/dev/null; then
  later="faketime -f +3d"
else
  echo "programs.sh: faketime is not installed: the second builds are only moments after the first"
fi

# Each build is a script of its own, so that they run side by side.
mkdir "$work/jobs"
while read -r name system arch triplet; do
  why=$(cannot_build "$system" "$arch" "$triplet")
  if [ -n "$why" ]; then
    missing "$name" "$why"
    continue
  fi
  args=$(configure_args "$system" "$arch" "$triplet")
  archive=
  variants=$name
  if [ "$system" != linux ]; then
    :
  elif [ -z "$zrs" ]; then
    echo "$name zlib no zlib-rs archives were given (--zlib-rs, release/zlib-rs.sh)" >>"$work/inflate"
  elif [ -f "$zrs/$arch/libbrelt_zlib_rs.a" ]; then
    archive=$zrs/$arch/libbrelt_zlib_rs.a
    variants="$name $name.zlib"
  else
    why=$(sed -n "s/^$arch: //p" "$zrs/missing" 2>/dev/null)
    echo "$name zlib zlib-rs.sh built no zlib-rs for $arch${why:+: $why}" >>"$work/inflate"
  fi
  # The first: umask 022, the C locale, ten hours behind UTC. The second: in
  # a deeper folder, umask 077, a UTF-8 locale, fourteen hours ahead, so
  # that the two builds' local dates differ.
  for build in one two; do
    if [ $build = one ]; then
      dir=$work/one/ mask=022 locale=C zone=HST10 clock=
    else
      dir=$work/the/second/build/ mask=077 locale=C.UTF-8 zone=LINT-14 clock=$later
    fi
    # With zlib-rs: NAME on it, NAME.zlib on zlib's inflate.
    for variant in $variants; do
      vargs=$args
      [ "$variant" != "$name" ] || [ -z "$archive" ] ||
        vargs="$args -DBRELT_INFLATE=zlib-rs -DBRELT_ZLIB_RS_ARCHIVE=$archive"
      cat >"$work/jobs/$variant-$build" <<EOF
umask $mask
export LC_ALL=$locale LANG=$locale TZ=$zone
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CC CXX
mkdir -p "$dir$variant"
{ $clock cmake -S "$src" -B "$dir$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \\
    -DBRELT_STATIC=ON $vargs &&
  $clock cmake --build "$dir$variant" --target brelt; } >"$dir$variant.log" 2>&1
echo \$? >"$dir$variant.status"
EOF
    done
  done
done <"$work/programs"

jobs=${JOBS:-$(nproc)}
echo "programs.sh: $(ls "$work/jobs" | wc -l) builds, $jobs at a time"
ls "$work/jobs" | (cd "$work/jobs" && xargs -P "$jobs" -n 1 sh)

# zlib-rs's archive comes from zlib-rs.sh, which says what it built it from,
# KEY=VALUE in a line of its manifest for each architecture; it is named for
# the package of zlib-rs's crate. Its packages are Debian unstable's, not
# this machine's: their licences are beside the archive, and release/
# current.sh cannot ask after them.
zrs_package=librust-zlib-rs-dev
manifest() { # ARCH KEY
  awk -v a="$1" -v k="$2" '$1 == a { for (i = 2; i <= NF; ++i)
    if (index($i, k "=") == 1) { print substr($i, length(k) + 2); exit } }' "$zrs/manifest"
}

# The inflate line of a program's notes.
inflate() { # ARCH LINKED INFLATE BUILD_DIR
  if [ "$3" = zlib-rs ]; then
    echo "zlib-rs $(manifest "$1" zlib-rs) ($zrs_package $(manifest "$1" "$zrs_package")," \
      "libz-rs-sys $(manifest "$1" libz-rs-sys), rustc $(manifest "$1" rustc-version))"
  else
    # zlib's own version, as its header says.
    header=$(sed -n 's/^ZLIB_INCLUDE_DIR:PATH=//p' "$4/CMakeCache.txt")/zlib.h
    echo "zlib $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"$/\1/p' "$header")" \
      "($(part "$2" libz.a | sed 's/^\([^,]*\), Debian.s \(.*\)/\2 \1/'))"
  fi
}

# Which Debian package, and version, each FILE of the build came from:
# "PACKAGE VERSION FILE" a line, "? ? FILE" for one no package holds. The
# other architectures' zlib is unpacked, not installed: its record is
# cross-zlib.sh's. One dpkg-query for them all, as each takes a while.
owners() { # ARCH FILE...
  arch=$1
  shift
  for file; do
    real=$(readlink -f "$file")
    case $real in
      "$zrs/$arch"/*) echo "$zrs_package $(manifest "$arch" "$zrs_package") $file" ;;
      "$cross/$arch"/*)
        found=$(awk -v f="${real#"$cross/$arch"}" '$3 == f { print $1, $2; exit }' \
          "$cross/$arch/packages" 2>/dev/null)
        echo "${found:-? ?} $file"
        ;;
      *) echo "dpkg $real $file" ;;
    esac
  done >"$work/owners"
  # dpkg knows a file of a merged /usr by the name it was packed with,
  # which may be in /lib.
  sed -n 's/^dpkg \([^ ]*\) .*/\1/p' "$work/owners" | sort -u | while read -r real; do
    echo "$real"
    echo "$real" | sed -n 's|^/usr/lib/|/lib/|p'
  done | xargs -r dpkg-query -S 2>/dev/null | sed -n 's/^\([^ ,]*\): \(.*\)$/\1 \2/p' \
    >"$work/searched" || true
  while read -r how real file; do
    if [ "$how" != dpkg ]; then
      echo "$how $real $file"
      continue
    fi
    owner=$(awk -v f="$real" -v g="$(echo "$real" | sed 's|^/usr/lib/|/lib/|')" \
      '$2 == f || $2 == g { print $1; exit }' "$work/searched")
    if [ -n "$owner" ]; then
      echo "$(dpkg-query -W -f '${Package} ${Version}' "$owner") $file"
    else
      echo "? ? $file"
    fi
  done <"$work/owners"
}

# What the linker took into the program, from its map: each archive it took
# a part of, and each start file, grouped by the package it came from,
# "PACKAGE VERSION: FILE..." a line.
linked_in() { # MAP ARCH
  # shellcheck disable=SC2046 # a word for each file
  owners "$2" $({
    sed -n 's/^\(\/[^ (]*\.a\)(.*/\1/p' "$1"
    sed -n 's/^LOAD \(\/.*\.o\)$/\1/p' "$1"
  } | sort -u) | while read -r package version file; do
    echo "$package $version $(basename "$file")"
  done | sort | awk '
    { key = $1 " " $2; if (key != last) { if (last != "") print line; line = key ":"; last = key }
      line = line " " $3 }
    END { if (last != "") print line }'
}

# Of linked_in's lines, the package and version that gave FILE: "VERSION,
# Debian's PACKAGE".
part() { # LINKED FILE
  echo "$1" | awk -v f="$2" '{
    for (i = 3; i <= NF; ++i)
      if ($i == f) { sub(/:$/, "", $2); print $2 ", Debian'"'"'s " $1; exit } }'
}

# The notes beside a program: what it is and what is in it.
notes() { # SYSTEM ARCH PROGRAM FILE LINKED [INFLATE]
  system=$1 arch=$2 program=$3 file=$4 linked=$5 decoder=${6:-}
  compiler=$(readlink -f "$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
    "$(dirname "$program")"/CMakeFiles/*/CMakeCXXCompiler.cmake)")
  echo "brelt $version for $system on $arch"
  echo "file: $file, $(wc -c <"$program") bytes"
  echo "version: $version"
  echo "system: $system"
  echo "architecture: $arch"
  if [ "$system" = Windows ]; then
    echo "kind: a Windows program (PE32+), zlib and mingw-w64's C runtime linked in"
    echo "loads: $(x86_64-w64-mingw32-objdump -p "$program" |
      sed -n 's/^[[:space:]]*DLL Name: //p' | paste -sd ' ' -), Windows' own DLLs alone"
    echo "zlib: $(part "$linked" libz.a)"
    echo "C library: mingw-w64's C runtime $(part "$linked" libmsvcrt.a), over Windows' msvcrt.dll"
  else
    kind="a static program"
    readelf -h "$program" | grep -q 'Type: *DYN' &&
      kind="a static position-independent program (static-pie)"
    echo "kind: $kind for $(readelf -h "$program" | sed -n 's/^ *Machine: *//p')"
    echo "loads: nothing: it has no interpreter and needs no shared library"
    echo "inflate: $decoder"
    echo "zlib: $(part "$linked" libz.a)"
    libc=$(part "$linked" libc.a)
    echo "C library: glibc $libc"
    # A cross package's version is its glibc's, with "crossN" added.
    echo "C library source: Debian's source package glibc, version $(echo "$libc" |
      sed 's/,.*//; s/cross[0-9]*$//') (README, \"The release programs\")"
  fi
  echo "compiler: $(basename "$compiler") $(owners "$arch" "$compiler" |
    sed 's/^\([^ ]*\) \([^ ]*\) .*/\2, Debian'"'"'s \1/')"
  linker=$("$compiler" -print-prog-name=ld)
  case $linker in /*) ;; *) linker=$(command -v "$linker") ;; esac
  linker=$(readlink -f "$linker")
  echo "linker: $(basename "$linker") $(owners "$arch" "$linker" |
    sed 's/^\([^ ]*\) \([^ ]*\) .*/\2, Debian'"'"'s \1/')"
  echo "licences: brelt-$version-licences.txt"
  echo "linked in, each part by the package it came from:"
  echo "$linked" | sed 's/^/  /'
}

version=
failed=0
: >"$work/linked"
while read -r name system arch triplet; do
  [ -f "$work/one/$name.status" ] || continue
  for build in one the/second/build; do
    for variant in $name $name.zlib; do
      [ -f "$work/$build/$variant.status" ] || continue
      if [ "$(cat "$work/$build/$variant.status")" != 0 ]; then
        tail -20 "$work/$build/$variant.log"
        echo "programs.sh: FAIL: the build of $variant in $work/$build/$variant failed"
        failed=1
        continue 3
      fi
    done
  done
  program=brelt
  [ "$system" = windows ] && program=brelt.exe
  # On zlib-rs, where it keeps within the growth allowed.
  variant=$name
  if [ -f "$work/one/$name.zlib.status" ]; then
    strip="strip"
    [ "$triplet" = - ] || strip=$triplet-strip
    "$strip" -o "$work/stripped" "$work/one/$name/$program"
    rs=$(wc -c <"$work/stripped")
    "$strip" -o "$work/stripped" "$work/one/$name.zlib/$program"
    z=$(wc -c <"$work/stripped")
    rm "$work/stripped"
    if [ $((rs - z)) -gt "$growth" ]; then
      echo "$name zlib zlib-rs makes it $((rs - z)) bytes larger, stripped, over the $growth allowed" \
        >>"$work/inflate"
      variant=$name.zlib
    else
      echo "$name zlib-rs $((rs - z)) bytes larger than on zlib's, stripped ($z and $rs)" \
        >>"$work/inflate"
    fi
  fi
  one=$work/one/$variant/$program
  two=$work/the/second/build/$variant/$program
  if ! cmp -s "$one" "$two"; then
    echo "programs.sh: FAIL: $name is not reproducible: the two builds differ"
    cmp -l "$one" "$two" | head -10
    failed=1
    continue
  fi
  [ -n "$version" ] ||
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/one/$name/CMakeCache.txt")
  file=brelt-$version-$name
  [ "$system" = windows ] && file=$file.exe
  cp "$one" "$out/$file"
  chmod 0755 "$out/$file"
  linked=$(linked_in "$one.map" "$arch")
  decodes=
  if [ "$system" = linux ]; then
    decodes=$(awk -v n="$name" '$1 == n { print $2 }' "$work/inflate")
    inflate=$(inflate "$arch" "$linked" "$decodes" "$work/one/$variant")
    echo "programs.sh: $name decodes with $(awk -v n="$name" '$1 == n {
      $1 = ""; sub(/^ /, ""); sub(/ /, "'"'"'s inflate: "); print }' "$work/inflate")"
  fi
  # Every part of a release program must be accounted for.
  unknown=$(echo "$linked" | sed -n 's/^? ?: //p')
  if [ -n "$unknown" ]; then
    echo "programs.sh: FAIL: $name links $unknown, which no Debian package here holds"
    failed=1
  fi
  if [ "$system" = windows ]; then
    notes Windows x64 "$one" "$file" "$linked" >"$out/brelt-$version-$name.txt"
  else
    notes Linux "$arch" "$one" "$file" "$linked" "$inflate" >"$out/brelt-$version-$name.txt"
  fi
  chmod 0644 "$out/brelt-$version-$name.txt"
  # The packages each program took a part of, for the licences and the
  # note on updates below: "PACKAGE VERSION NAME ARCH".
  echo "$linked" | sed 's/: .*//; s/:$//' | while read -r package v; do
    [ -n "$package" ] || continue
    echo "$package $v $name $arch"
  done | grep -v "^$zrs_package " >>"$work/linked" || true
  [ "$decodes" != zlib-rs ] || echo "$arch $name" >>"$work/rust"
  echo "programs.sh: $file: the same bytes from both builds ($(wc -c <"$one") bytes)"
done <"$work/programs"

# The licences of all that is linked in: brelt's, then each package's
# copyright file, once for all the packages and programs that share it, and
# the LGPL's text, which glibc's copyright file names and a program linked
# with glibc must come with.
licences() {
  echo "The licences of brelt $version's release programs and of all that is linked into them."
  echo
  echo "==== brelt $version: the zlib License"
  echo
  cat "$src/LICENSE"
  # "HASH COPYRIGHT PACKAGE PROGRAM" for each package in each program.
  sort -u "$work/linked" | while read -r package _ name arch; do
    copyright=/usr/share/doc/$package/copyright
    [ -f "$copyright" ] || copyright=$cross/$arch/usr/share/doc/$package/copyright
    echo "$(sha256sum <"$copyright" | cut -c1-64) $copyright $package brelt-$version-$name"
  done | sort | awk '
    $1 != hash { if (hash != "") print file "\t" packages "\t" programs
                 hash = $1; file = $2; packages = ""; programs = "" }
    index(" " packages " ", " " $3 " ") == 0 { packages = packages (packages == "" ? "" : ", ") $3 }
    index(" " programs " ", " " $4 " ") == 0 { programs = programs " " $4 }
    END { if (hash != "") print file "\t" packages "\t" programs }' |
    sort -t "$(printf '\t')" -k 2 | while IFS=$(printf '\t') read -r copyright packages programs; do
      echo
      echo "==== Debian's $packages, linked into:$programs"
      echo
      cat "$copyright"
    done
  # zlib-rs's crates and Rust's core library, where a program decodes with them.
  if [ -s "$work/rust" ]; then
    for licence in LICENSE-zlib-rs LICENSE-libz-rs-sys LICENSE-rust-core; do
      while read -r arch name; do
        echo "$(sha256sum <"$zrs/$arch/$licence" | cut -c1-64) $zrs/$arch/$licence $name"
      done <"$work/rust" | sort | awk -v l="$licence" '
        $1 != hash { if (hash != "") print l "\t" file "\t" programs
                     hash = $1; file = $2; programs = "" }
        { programs = programs " brelt-'"$version"'-" $3 }
        END { if (hash != "") print l "\t" file "\t" programs }'
    done | while IFS=$(printf '\t') read -r licence file programs; do
      case $licence in
        LICENSE-zlib-rs) what="zlib-rs's crate zlib-rs ($zrs_package)" ;;
        LICENSE-libz-rs-sys) what="zlib-rs's crate libz-rs-sys (librust-libz-rs-sys-dev)" ;;
        *) what="Rust's core library (Debian's libstd-rust-dev, its copyright file)" ;;
      esac
      echo
      echo "==== $what, linked into:$programs"
      echo
      cat "$file"
    done
  fi
  echo
  echo "==== The GNU Lesser General Public License, version 2.1, as glibc's copyright file names it"
  echo
  cat /usr/share/common-licenses/LGPL-2.1
}

# Each package a program took a part of must be the newest its release's
# archive has, security updates included, or the programs leave out what the
# newer fixed (release/current.sh). Making the release (--fetch), the
# archive is read anew, and an older one fails the run, named; for the test
# suite, apt's lists are taken as they are, without the network, and an
# older one is only said, and written to WORK_DIR/stale for its check.
: >"$work/stale"
rm -f "$work/unasked"
if [ -s "$work/linked" ]; then
  sort -u "$work/linked" >"$work/linked.sorted"
  set -- "$work/linked.sorted" "$cross"
  [ -z "$fetch" ] || set -- --fresh "$work/apt" "$@"
  status=0
  sh "$src/release/current.sh" "$@" >"$work/stale" || status=$?
  if [ "$status" = 2 ] && [ -n "$fetch" ]; then
    echo "programs.sh: FAIL: apt could not say whether the packages linked are the newest"
    failed=1
  elif [ "$status" = 2 ]; then
    echo "apt here cannot say whether the packages linked are the newest" >"$work/unasked"
    echo "programs.sh: $(cat "$work/unasked")"
  elif [ "$status" != 0 ] && [ -n "$fetch" ]; then
    sed 's/^/programs.sh: FAIL: /; s/$/ (apt-get update, then apt-get install --only-upgrade)/' \
      "$work/stale"
    failed=1
  elif [ "$status" != 0 ]; then
    sed 's/^/programs.sh: not the newest: /' "$work/stale"
  fi
  rm -rf "$work/apt" # the archive's lists, read anew each time
fi

if [ -z "$version" ]; then
  echo "programs.sh: no program was built"
elif [ "$failed" = 0 ]; then
  licences >"$out/brelt-$version-licences.txt"
  chmod 0644 "$out/brelt-$version-licences.txt"
  (cd "$out" && sha256sum brelt-* >SHA256SUMS)
  echo "programs.sh: $(grep -c -v '\.txt$' "$out/SHA256SUMS") programs, their notes, the licences and SHA256SUMS in $out"
fi
if [ -s "$work/missing" ]; then
  if [ -n "$allow_missing" ]; then
    echo "programs.sh: not built, as said above: $(cut -d: -f1 "$work/missing" | paste -sd ' ' -)"
  else
    echo "programs.sh: FAIL: not every release program could be built, as said above"
    failed=1
  fi
fi
exit "$failed"
