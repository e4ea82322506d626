#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# debian-chroot.sh [RELEASE...]: brelt built and tested by the Debian
# releases after this machine's (trixie and sid, unless named), each in a
# chroot of its own, with that release's gcc, CMake, glibc and valgrind: the
# check tier, then the distribution builds that docs/ describes, Debian's
# package from the control given there and the RPM from brelt.spec in
# rpmbuild's default layout (whose build folder is long), each running the
# suite as its build does. Where the release's archive has the Rust crates
# of zlib-rs (unstable, today), the full tier again with brelt -d on zlib-rs
# (the test-zlib-rs preset), and the fuzzer on that program; and, where
# BRELT_ZLIB_RS_ARCHIVES names a folder, zlib-rs's inflate for each release
# program's architecture (release/zlib-rs.sh), copied there. Any failure
# fails the run, with the end of the failing step's log.
#
# The source is this checkout's HEAD with its tracked files' changes that are
# not committed yet (git stash create), archived as `dist` archives a commit.
#
# A chroot is made by debootstrap from the mirror this machine's apt reads,
# and kept in BRELT_CHROOTS (/var/cache/brelt/chroots): made again where it
# is missing, was left half made, or was made from another list of packages
# than the one below; brought up to date with apt on every run. The build
# dependencies of the Debian package come from its control, through apt. An
# archive that is a snapshot serves an unstable whose Release file has
# expired, so apt's check of its date is off for sid alone.
#
# Needs root and the network to Debian's archive. It runs in a mount and PID
# namespace of its own: /proc and /dev are mounted in a chroot only while it
# is in use, unmounted after, and in any case gone with the namespace, with
# whatever it started, however the run ends. (Run inside a chroot itself, it
# has the PID namespace alone, and its unmounting as it exits.)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
me=debian-chroot.sh
fail() {
  echo "$me: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root, for debootstrap and chroot"
if [ "${BRELT_CHROOT_NAMESPACE:-}" != "$$" ]; then
  command -v unshare >/dev/null || fail "needs unshare (util-linux)"
  # Run inside a chroot itself, whose root is no mount point, the script
  # cannot make the propagation of / private: it then has a PID namespace
  # alone, and its mounts are in its caller's, undone as it exits.
  if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
      bash -c 'BRELT_CHROOT_NAMESPACE=$$ exec bash "$0" "$@"' "$0" "$@"
  fi
  echo "$me: / is no mount point here (a chroot?): no mount namespace of its own" >&2
  exec unshare --pid --fork --kill-child \
    bash -c 'BRELT_CHROOT_NAMESPACE=$$ exec bash "$0" "$@"' "$0" "$@"
fi
for tool in debootstrap git gzip flock timeout; do
  command -v "$tool" >/dev/null || fail "needs $tool"
done
git -C "$here" rev-parse --git-dir >/dev/null 2>&1 || fail "$here is not a git checkout"

releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(trixie sid)
chroots=${BRELT_CHROOTS:-/var/cache/brelt/chroots}
jobs=$(nproc)
# What a chroot has beyond the base system: what the check tier builds and
# runs with, the tools its cases use where they are installed, and the two
# packagers' tools (with elfutils, which rpm only suggests, though
# rpmbuild's find-debuginfo runs its eu-strip). The Debian package's build
# dependencies come on top, from its control.
packages=(g++ cmake ninja-build python3 zlib1g-dev libdeflate-dev libgtest-dev libseccomp-dev
  strace gdb valgrind libc6-dbg groff-base dpkg-dev debhelper rpm elfutils)
# Where the archive has them, brelt -d on zlib-rs, in the full tier: Rust
# and zlib-rs's crates (whose virtual packages debootstrap cannot resolve, so
# apt installs them), the fuzzer, clang for the suite's clang build, file,
# which CPack's dependency reading runs, and what boots the other kernels.
rust_packages=(rustc cargo librust-libz-rs-sys-dev afl++ clang file qemu-system-x86 virtiofsd
  busybox-static cpio)
builder=builder

# The mirror of this machine's release, and of its security updates.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror_of() {
  apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null |
    awk -v c="$1" '$2 == c { print $1; exit }'
}
mirror=$(mirror_of "$codename")
security=$(mirror_of "$codename-security")
[ -n "$mirror" ] || fail "apt reads no mirror of $codename"

# The control and the recipe, as docs/ gives them: the one fenced block of
# docs/*.md whose first line is FIRST.
block() { # FIRST
  local found
  found=$(awk -v first="$1" '
    /^```/ { if (inside) { inside = 0; if (keep) exit; next } opening = 1; next }
    opening { opening = 0; if ($0 ~ first) { inside = keep = 1 } else inside = 2 }
    inside == 1 { print }
    ' "$here"/docs/*.md)
  [ -n "$found" ] || fail "no block of docs/*.md begins with $1"
  printf '%s\n' "$found"
}
control=$(block '^Source: brelt$')
rpm_recipe=$(block '^Name: +brelt$')

version=$(sed -n 's/^project(brelt VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# stash create makes a commit, which needs a name; it is never kept.
commit=$(git -C "$here" -c user.name=brelt -c user.email=brelt@localhost stash create)
epoch=$(git -C "$here" log -1 --format=%ct "${commit:-HEAD}")
git -C "$here" archive --format=tar --prefix="brelt-$version/" "${commit:-HEAD}" |
  gzip -9n >"$scratch/brelt-$version.tar.gz"

# A release's chroot, made if it is not there as the list above makes it.
make_chroot() { # RELEASE ROOT
  local release=$1 root=$2 recipe
  recipe="debootstrap --variant=minbase --include=$(
    IFS=,
    echo "${packages[*]}"
  ) $release $mirror; user $builder"
  if [ -f "$root/.made" ] && [ "$(cat "$root/.made")" = "$recipe" ]; then
    return
  fi
  # Nothing of this namespace is mounted there yet; anything else is not ours.
  if grep -qF " $root/" /proc/self/mountinfo || grep -qF " $root.new/" /proc/self/mountinfo; then
    fail "something is mounted inside $root: unmount it first"
  fi
  echo "$me: making the $release chroot in $root"
  rm -rf --one-file-system "$root" "$root.new"
  debootstrap --variant=minbase --include="$(
    IFS=,
    echo "${packages[*]}"
  )" "$release" "$root.new" "$mirror" >"$root.log" 2>&1 ||
    { tail -20 "$root.log"; fail "debootstrap of $release failed (log: $root.log)"; }
  {
    echo "deb $mirror $release main"
    if [ "$release" != sid ]; then
      echo "deb $mirror $release-updates main"
      [ -z "$security" ] || echo "deb $security $release-security main"
    fi
  } >"$root.new/etc/apt/sources.list"
  if [ "$release" = sid ]; then
    echo 'Acquire::Check-Valid-Until "false";' >"$root.new/etc/apt/apt.conf.d/99valid-until"
  fi
  chroot "$root.new" useradd --create-home --shell /bin/sh "$builder"
  rm -f "$root.new"/var/cache/apt/archives/*.deb
  echo "$recipe" >"$root.new/.made"
  mv "$root.new" "$root"
}

mounted=()
mount_in() { # ROOT
  # The chroot's root a mount point of its own: Debian unstable's virtiofsd,
  # which the kernels' cases start, enters its sandbox by pivot_root.
  mount --bind "$1" "$1"
  mounted+=("$1")
  mount -t proc proc "$1/proc"
  mounted+=("$1/proc")
  mount --rbind /dev "$1/dev"
  mount --make-rslave "$1/dev"
  mounted+=("$1/dev")
  cp /etc/resolv.conf "$1/etc/resolv.conf"
}
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" || true
  done
  mounted=()
}
trap 'unmount_all; rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# step ROOT NAME COMMAND...: COMMAND in ROOT, its output kept in a log that
# is shown from its end if it fails; the steps after it run all the same. A
# step that hangs is ended after half an hour, and has failed.
failed=()
step() {
  local root=$1 name=$2 start=$SECONDS
  shift 2
  # In the background, so that a signal ends the run at once, not after it.
  timeout -k 10 1800 chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    TERM=dumb "$@" >"$root/build/$name.log" 2>&1 &
  if wait "$!"; then
    echo "$me: $release: $name passed in $((SECONDS - start)) s$(tally "$root/build/$name.log")"
  else
    tail -60 "$root/build/$name.log"
    echo "$me: $release: $name FAILED in $((SECONDS - start)) s (log: $root/build/$name.log)"
    failed+=("$release $name")
    return 1
  fi
}
# What ctest said of a step's run, if it ran.
tally() { # LOG
  sed -n 's/^[0-9]*% tests passed, \(.*\)/: \1/p' "$1" | tail -1
}

# One release: its chroot made or brought up to date, then the check tier and
# the two packages built from this run's archive. What a failing step leaves
# stays in the chroot's /build and the builder's home until the next run.
release_run() { # RELEASE ROOT
  local release=$1 root=$2 deb home=/home/$builder
  make_chroot "$release" "$root"
  rm -rf --one-file-system "$root/build" "$root$home/deb" "$root$home/rpmbuild"
  mkdir -p "$root/build/check" "$root/build/home"
  mount_in "$root"

  # The Debian package's source, whose control names the build dependencies.
  deb=$home/deb/brelt-$version
  mkdir -p "$root$deb/debian/source"
  tar -xzf "$scratch/brelt-$version.tar.gz" -C "$root$deb" --strip-components=1
  cp "$scratch/brelt-$version.tar.gz" "$root$home/deb/brelt_$version.orig.tar.gz"
  printf '%s\n' "$control" >"$root$deb/debian/control"
  echo '3.0 (quilt)' >"$root$deb/debian/source/format"
  printf 'brelt (%s-1) unstable; urgency=medium\n\n  * Packaged.\n\n -- %s  %s\n' "$version" \
    "$(printf '%s\n' "$control" | sed -n 's/^Maintainer: //p')" "$(date -R -d "@$epoch")" \
    >"$root$deb/debian/changelog"
  printf '%s\n' 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' '' \
    'Files: *' 'Copyright: the brelt authors' 'License: Zlib' >"$root$deb/debian/copyright"
  printf '#!/usr/bin/make -f\n%%:\n\tdh $@\n' >"$root$deb/debian/rules"
  chmod +x "$root$deb/debian/rules"
  step "$root" apt sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get -q update &&
    apt-get -q -y --no-install-recommends dist-upgrade &&
    apt-get -q -y --no-install-recommends build-dep "$0" &&
    if apt-cache show librust-libz-rs-sys-dev 2>/dev/null | grep "^Package:" >/dev/null; then
      apt-get -q -y --no-install-recommends install "$@"
    fi && apt-get clean' "$deb" "${rust_packages[@]}" || return 0
  echo "$me: $release: $(chroot "$root" sh -c 'g++ --version | head -1; cmake --version | head -1
    ldd --version | head -1; valgrind --version; rpmbuild --version' | paste -sd'|' - | sed 's/|/; /g')"

  # The check tier, as a developer runs it, with the corpus beside the source
  # where this checkout has it.
  tar -xzf "$scratch/brelt-$version.tar.gz" -C "$root/build/check"
  if [ -d "$here/../shared/corpus" ]; then
    mkdir "$root/build/check/shared"
    cp -r "$here/../shared/corpus" "$root/build/check/shared/"
  fi
  step "$root" check env HOME=/build/home sh -c 'cd "$0" && cmake --preset check &&
    cmake --build --preset check -j "$1" && ctest --preset check -j "$1"' \
    "/build/check/brelt-$version" "$jobs" || true

  # The full tier with brelt -d on zlib-rs, held to its twin on zlib's
  # inflate, on this kernel and the others (fetched here: the chroot's apt
  # reads its own release alone), then a minute of the fuzzer on it, in the
  # same tree.
  if chroot "$root" dpkg-query -W -f '${Status}' librust-libz-rs-sys-dev 2>/dev/null |
    grep 'ok installed' >/dev/null; then
    sh "$here/tests/kernel/fetch.sh" "$root/build/check/brelt-$version/build/kernels" >/dev/null ||
      echo "$me: $release: the other kernels could not be fetched: their cases skip"
    # As many cases at once as .ci/run runs, for the kernels' guests to keep
    # to their time on two cores: twice the cores, at most 16.
    step "$root" zlib-rs env HOME=/build/home sh -c 'cd "$0" && cmake --preset test-zlib-rs &&
      cmake --build --preset test-zlib-rs && ctest --preset test-zlib-rs -j "$1"' \
      "/build/check/brelt-$version" "$((jobs * 2 > 16 ? 16 : jobs * 2))" || true
    step "$root" fuzz-zlib-rs env HOME=/build/home sh -c 'cd "$0" &&
      bash fuzz/run --inflate zlib-rs 60 2' "/build/check/brelt-$version" || true
    # Each architecture's Rust core library comes from its archive: apt
    # knows them all first.
    if [ -n "${BRELT_ZLIB_RS_ARCHIVES:-}" ] &&
      step "$root" zlib-rs-archives sh -c 'cd "$0" &&
        for arch in $(cmake -D "columns=system;debian" -P cmake/builds.cmake |
          awk "\$1 == \"linux\" && \$2 != \"-\" { print \$2 }"); do
          dpkg --add-architecture "$arch"
        done && apt-get -q update && sh release/zlib-rs.sh /build/zlib-rs' \
        "/build/check/brelt-$version"; then
      # Only a folder this made before is replaced.
      if [ -e "$BRELT_ZLIB_RS_ARCHIVES" ] && [ ! -f "$BRELT_ZLIB_RS_ARCHIVES/manifest" ]; then
        fail "BRELT_ZLIB_RS_ARCHIVES: $BRELT_ZLIB_RS_ARCHIVES is there, and not such a folder"
      fi
      rm -rf "$BRELT_ZLIB_RS_ARCHIVES"
      cp -r "$root/build/zlib-rs" "$BRELT_ZLIB_RS_ARCHIVES"
    fi
  else
    echo "$me: $release: no zlib-rs crates in its archive: brelt -d on zlib-rs not built"
  fi

  # The distribution builds, as their packager's user, with no network.
  mkdir -p "$root$home/rpmbuild/SOURCES/" "$root$home/rpmbuild/SPECS/"
  cp "$scratch/brelt-$version.tar.gz" "$root$home/rpmbuild/SOURCES/"
  printf '%s\n' "$rpm_recipe" >"$root$home/rpmbuild/SPECS/brelt.spec"
  chroot "$root" chown -R "$builder:" "$home"
  step "$root" deb unshare -n runuser -u "$builder" -- env HOME="$home" \
    DEB_BUILD_OPTIONS="parallel=$jobs" sh -c 'cd "$0" && dpkg-buildpackage -us -uc -b' "$deb" ||
    true
  step "$root" rpm unshare -n runuser -u "$builder" -- env HOME="$home" \
    rpmbuild -bb --nodeps --define "_smp_mflags -j$jobs" "$home/rpmbuild/SPECS/brelt.spec" || true
}

mkdir -p "$chroots"
for release in "${releases[@]}"; do
  exec {lock}>"$chroots/$release.lock"
  flock "$lock"
  before=${#failed[@]}
  release_run "$release" "$chroots/$release"
  unmount_all
  [ ${#failed[@]} -gt "$before" ] ||
    rm -rf --one-file-system "$chroots/$release/build" "$chroots/$release/home/$builder/deb" \
      "$chroots/$release/home/$builder/rpmbuild"
  exec {lock}>&-
done
[ ${#failed[@]} -eq 0 ] || fail "failed: $(printf '%s, ' "${failed[@]}" | sed 's/, $//')"
