#!/bin/sh
# SPDX-License-Identifier: Zlib
# boot.sh OUT DEB SCRATCH CASES FILTER SHARDS FOLDER...: boots the kernel of
# Debian's package DEB under qemu-system-x86_64 and runs the cases of FILTER
# inside (guest.sh), for each build whose description is in FOLDER, each in
# up to SHARDS runs at once, with the case program CASES. The guest's root is this
# machine's own filesystem, shared by virtiofsd and mounted read-only, so
# the case program, brelt and all they run are the same files at the same
# paths; SCRATCH, the suite's scratch folder, is the guest's own, in its
# memory, and OUT, where the results come back, the one folder it may
# write. Exits 0 once the guest has run every build's cases, whatever they
# found: each case is a test of its own that reads its outcome (result.py).
set -eu
out=${1:?usage: boot.sh OUT DEB SCRATCH CASES FILTER SHARDS FOLDER...}
deb=$2 scratch=$3 cases=$4 filter=$5 shards=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The guest has a CPU for each run at once, and no more CPUs than this
# machine has cores: under TCG each is a thread of its own, and three guests
# of four CPUs on two cores, among the other cases, ran gdb's case eight
# times as long as alone, past its limit.
cores=$(nproc)
shards=$((cores / $# < shards ? cores / $# : shards))
[ "$shards" -ge 1 ] || shards=1
# Long enough for the slowest kernel's cases under TCG; CTest's own timeout
# for the boot is longer.
limit=${BRELT_KERNEL_TIMEOUT:-1500}

# The kernel and its modules, unpacked once for each package.
kernel=$out/kernel
if [ "$(cat "$kernel/.from" 2>/dev/null)" != "$deb" ]; then
  rm -rf "$kernel"
  mkdir -p "$kernel"
  dpkg-deb -x "$deb" "$kernel"
  echo "$deb" >"$kernel/.from"
fi
image=$(dpkg-deb -f "$deb" Package)
release=${image#linux-image-}
vmlinuz=$kernel/boot/vmlinuz-$release
modules=$(ls -d "$kernel/lib/modules/$release" "$kernel/usr/lib/modules/$release" 2>/dev/null | head -1)
[ -f "$vmlinuz" ] && [ -n "$modules" ] || { echo "boot.sh: $deb holds no kernel $release" >&2; exit 1; }

# Each boot's results afresh (boot, below, clears them).
run=$out/run
initramfs=$out/initramfs
rm -rf "$initramfs" "$out/initramfs.cpio"
mkdir -p "$initramfs/bin" "$initramfs/modules" "$initramfs/dev" "$initramfs/proc" \
  "$initramfs/host" "$initramfs/root"
# busybox-static's: the initramfs has no C library.
if ldd /bin/busybox >/dev/null 2>&1; then
  echo "boot.sh: /bin/busybox is not static (busybox-static)" >&2
  exit 1
fi
cp /bin/busybox "$initramfs/bin/busybox"
cp "$here/init" "$initramfs/init"
chmod 755 "$initramfs/init"

# The modules that reach the host's filesystem, each after those it needs,
# uncompressed for busybox's insmod; where one is built in, nothing.
order=
add() {
  case " $order " in *" $1 "*) return 0 ;; esac
  file=$(find "$modules" -name "$1.ko" -o -name "$1.ko.xz" | head -1)
  [ -n "$file" ] || return 0
  case $file in
    *.xz) xz -dc "$file" >"$initramfs/modules/$1.ko" ;;
    *) cp "$file" "$initramfs/modules/$1.ko" ;;
  esac
  for need in $(tr '\0' '\n' <"$initramfs/modules/$1.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add "$need"
  done
  order="$order $1"
}
add virtio_pci
add virtiofs

# The folders just below /tmp and /run that hold the source and build
# trees (a checkout under /tmp), which the guest's own /tmp and /run would
# hide: it binds them back, one a line.
kept=$(for path in "$here" "$cases" "$run" "$scratch" "$@"; do
  printf '%s\n' "$path" | sed -n 's,^\(/\(tmp\|run\)/[^/]*\)/.*,\1,p'
done | sort -u)
# What init is told, each word quoted for its shell.
quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
{
  echo "modules=$(quote "$order")"
  echo "out=$(quote "$run")"
  echo "scratch=$(quote "$scratch")"
  echo "kept=$(quote "$kept")"
  printf 'set --'
  for word in "$here/guest.sh" "$run" "$cases" "$filter" "$shards" "$@"; do
    printf ' %s' "$(quote "$word")"
  done
  echo
} >"$initramfs/conf"
(cd "$initramfs" && find . | cpio -o -H newc --quiet) >"$out/initramfs.cpio"

# virtiofsd serves this machine's root to qemu-system-x86_64, which gives the
# guest one CPU for each run at once. Both are stopped if this script is.
qemu_pid='' fs_pid=''
# The socket in a folder of its own with a short name: a socket's path may
# be no longer than 107 bytes, and a build tree's may be.
sockets=$(mktemp -d)
stop() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  [ -z "$fs_pid" ] || kill "$fs_pid" 2>/dev/null || true
  rm -rf "$sockets"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP
socket=$sockets/virtiofs
cpus=$(($# * shards))
memory=2048

# boot ACCEL...: virtiofsd, then the guest in the background, as qemu_pid.
# tsc=unstable: an emulated TSC is found unstable sooner or later, and the
# kernel then patches sched_clock's code while other CPUs run it; under TCG
# one of them may still meet the patch's int3 and the guest oopses (seen on
# 6.12 in four runs of eleven). Unstable from the start, nothing is patched.
# no_timer_check: at boot the kernel checks over a short busy wait that the
# timer's interrupts reach it through the IO-APIC; where every core of the
# host is busy they may come too late, and it panics, "IO-APIC + timer
# doesn't work" (seen on 6.12 under Debian unstable's qemu, on two cores).
boot() {
  rm -rf "$run"
  mkdir -p "$run"
  /usr/lib/qemu/virtiofsd --socket-path="$socket" -o source=/ -o cache=auto -o sandbox=chroot \
    >"$out/virtiofsd.log" 2>&1 &
  fs_pid=$!
  tries=0
  while [ ! -S "$socket" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$fs_pid" 2>/dev/null; then
      echo "boot.sh: virtiofsd did not start:" >&2
      cat "$out/virtiofsd.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  timeout "$limit" qemu-system-x86_64 -nodefaults -display none -no-reboot \
    -accel "$@" -smp "$cpus" -m "$memory" \
    -object memory-backend-memfd,id=mem,size="${memory}M",share=on -numa node,memdev=mem \
    -chardev socket,id=fs,path="$socket" -device vhost-user-fs-pci,chardev=fs,tag=host \
    -serial file:"$out/console.log" \
    -kernel "$vmlinuz" -initrd "$out/initramfs.cpio" -append "console=ttyS0 quiet panic=-1 tsc=unstable no_timer_check" &
  qemu_pid=$!
}
# Stops the guest and virtiofsd, which ends with it.
halt() {
  kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=''
  wait "$fs_pid" 2>/dev/null || true
  fs_pid=''
}

# KVM only where the CPU says it can run guests (a machine in a virtual
# machine may have /dev/kvm and no such flag: there a guest started with KVM
# hangs) and a guest started with it comes up within a minute; otherwise
# TCG, every CPU of the guest a thread of its own.
# BRELT_KERNEL_ACCEL=tcg forces TCG, to measure a machine without KVM.
start=$(date +%s.%N)
accel=tcg
if [ "${BRELT_KERNEL_ACCEL:-}" != tcg ] && [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -qw -e vmx -e svm /proc/cpuinfo; then
  boot kvm -cpu host
  waited=0
  while [ ! -f "$run/began" ] && kill -0 "$qemu_pid" 2>/dev/null && [ "$waited" -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ -f "$run/began" ]; then
    accel=kvm
  else
    echo "boot.sh: a guest with KVM did not come up: TCG instead"
    halt
    start=$(date +%s.%N)
  fi
fi
[ "$accel" = kvm ] || boot tcg,thread=multi
status=0
wait "$qemu_pid" || status=$?
qemu_pid=''
took=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
wait "$fs_pid" 2>/dev/null || true
fs_pid=''

failed=
[ "$status" -eq 0 ] || failed="qemu-system-x86_64 exited $status"
[ -n "$failed" ] || [ -f "$run/guest.status" ] || failed="the guest ran nothing"
[ -n "$failed" ] || [ "$(cat "$run/uname")" = "$release" ] ||
  failed="the guest ran Linux $(cat "$run/uname"), not $release"
for folder in "$@"; do
  build=$(basename "$folder")
  shard=0
  while [ -z "$failed" ] && [ "$shard" -lt "$shards" ]; do
    # The case program exits 1 where a case failed: that case's own test says so.
    code=$(cat "$run/$build-$shard.status" 2>/dev/null || echo none)
    if [ ! -f "$run/$build-$shard.xml" ] || { [ "$code" != 0 ] && [ "$code" != 1 ]; }; then
      failed="the $build cases' run $shard ended with status $code:
$(tail -20 "$run/$build-$shard.log" 2>/dev/null)"
    fi
    shard=$((shard + 1))
  done
done
if [ -n "$failed" ]; then
  echo "boot.sh: $failed"
  echo "the guest's console, at its end:"
  tail -30 "$out/console.log"
  exit 1
fi
awk -v release="$release" -v accel="$accel" -v took="$took" -v began="$(cat "$run/began")" \
  -v ended="$(cat "$run/ended")" -v cpus="$cpus" 'BEGIN {
    printf "Linux %s under qemu-system-x86_64 (%s, %d CPUs) for %s s: booted in %.1f s, the cases took %.1f s\n",
      release, accel, cpus, took, began, ended - began }'
