#!/bin/sh
# SPDX-License-Identifier: Zlib
# packager.sh SOURCE_DIR: what a packager may do to the build, each in a
# build of its own:
#   - clear BRELT_MAINTAINER: the package names the project as maintainer;
#   - run dist in the unpacked source archive: it refuses, saying why (in a
#     git checkout only, which alone can make the archive; elsewhere the
#     step is passed over, and says so);
#   - link with a linker that does not know --as-needed: the build works.
# Exit 77 means skipped, with the reason.
set -eu
src=$(cd "$1" && pwd)
for tool in cmake ninja cpack dpkg-deb dpkg-shlibdeps file tar; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "packager.sh: $*"
  exit 1
}
configure() { # BUILD_DIR SOURCE_DIR [ARG...]
  build=$1 source=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" \
    >"$build.log" 2>&1 ||
    fail "configuring failed: $(tail -5 "$build.log")"
}

# A maintainer set, then cleared, as -DBRELT_MAINTAINER= does.
configure "$scratch/maintainer" "$src" "-DBRELT_MAINTAINER=Someone <someone@example.org>"
configure "$scratch/maintainer" "$src" -DBRELT_MAINTAINER=
cmake --build "$scratch/maintainer" >/dev/null
(cd "$scratch/maintainer" && cpack -G DEB >cpack.log 2>&1) ||
  fail "cpack failed with BRELT_MAINTAINER cleared: $(tail -3 "$scratch/maintainer/cpack.log")"
maintainer=$(dpkg-deb -f "$scratch"/maintainer/brelt_*.deb Maintainer)
case $maintainer in
  "the brelt authors <"*) echo "BRELT_MAINTAINER cleared: the package's maintainer is $maintainer" ;;
  *) fail "BRELT_MAINTAINER cleared, the package's maintainer is \"$maintainer\"" ;;
esac

# dist in the source archive that dist made, where this is a checkout that
# can make one.
if command -v git >/dev/null && [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
  cmake --build "$scratch/maintainer" --target dist >/dev/null
  tar -xzf "$scratch"/maintainer/brelt-*.tar.gz -C "$scratch"
  unpacked=$(ls -d "$scratch"/brelt-*/)
  configure "$scratch/unpacked" "$unpacked"
  if cmake --build "$scratch/unpacked" --target dist >"$scratch/dist.log" 2>&1; then
    fail "dist made an archive outside a git checkout"
  fi
  grep -q "dist makes .* from a git checkout of brelt" "$scratch/dist.log" ||
    fail "dist outside a git checkout did not say why it cannot: $(cat "$scratch/dist.log")"
  echo "dist in the unpacked archive: $(grep -o 'dist makes .*' "$scratch/dist.log" | tail -1)"
else
  echo "dist: passed over, $src is not a git checkout of its own, which dist needs"
fi

# BUILD_TESTING=OFF, as every build here has it: no test built, none listed.
[ ! -e "$scratch/maintainer/tests" ] || fail "BUILD_TESTING=OFF built the test suite"
listed=$(ctest --test-dir "$scratch/maintainer" -N | sed -n 's/^Total Tests: //p')
[ "$listed" = 0 ] || fail "BUILD_TESTING=OFF registered $listed tests"
echo "BUILD_TESTING=OFF: no test built or registered"

# The newest section of CHANGELOG.md that is not the project's version.
mkdir "$scratch/changelog"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -x -C "$scratch/changelog"
sed -i '0,/^## [^ ]* - /s/^## [^ ]* - /## 0.0.1 - /' "$scratch/changelog/CHANGELOG.md"
if cmake -S "$scratch/changelog" -B "$scratch/changelog/build" -G Ninja -DBUILD_TESTING=OFF \
  >"$scratch/changelog.log" 2>&1; then
  fail "configuring went on with CHANGELOG.md's newest section 0.0.1"
fi
grep -q "CHANGELOG.md's newest section is 0.0.1" "$scratch/changelog.log" ||
  fail "configuring stopped, but not for the changelog: $(tail -5 "$scratch/changelog.log")"
echo "a changelog whose newest section is not the version: configuring stops and says so"

# A compiler whose linker refuses --as-needed, as Apple's does.
cxx=$(command -v c++)
cat >"$scratch/c++-without-as-needed" <<EOF
#!/bin/sh
for arg; do
  case \$arg in *--as-needed*) echo "ld: unknown option: --as-needed" >&2; exit 1 ;; esac
done
exec $cxx "\$@"
EOF
chmod +x "$scratch/c++-without-as-needed"
configure "$scratch/linker" "$src" -DCMAKE_CXX_COMPILER="$scratch/c++-without-as-needed"
cmake --build "$scratch/linker" --target brelt >"$scratch/linker.log" 2>&1 ||
  fail "the build failed with a linker that does not know --as-needed: $(tail -5 "$scratch/linker.log")"
printf 'a round trip\n' | "$scratch/linker/brelt" | "$scratch/linker/brelt" -d | grep -q '^a round trip$' ||
  fail "the program built without --as-needed does not round-trip"
echo "a linker without --as-needed: the build works, and links without it"
