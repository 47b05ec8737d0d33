#!/usr/bin/env bash
# Deep-scans and recovers a set of small images made by the real tools, healthy and damaged, with the
# command-line program given as $1. Any exit status other than 0 (done) or 1 (something failed) is a
# fault; in the sanitized build a memory fault or undefined behaviour ends the program with 86.
#   tests/fixture_scans.sh path/to/tallowmere-cli
set -euo pipefail
cli=${1:?usage: fixture_scans.sh TALLOWMERE_CLI}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data MTOOLS_SKIP_CHECK=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86} UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:exitcode=86}
have() { command -v "$1" >/dev/null; }
images=()

if have mkfs.fat && have mcopy && have convert; then
  bash "$here/tools/make_sample_card.sh" "$work/sample.img" >/dev/null
  images+=("$work/sample.img")
  convert -size 300x200 gradient:red-blue -quality 90 "$work/a.jpg"
  head -c 20000 /dev/urandom >"$work/b.bin"
  for fat in 12 16 32; do
    img=$work/fat$fat.img
    if [ "$fat" = 12 ]; then truncate -s 1440K "$img"; else truncate -s 40M "$img"; fi
    mkfs.fat -F $fat --invariant "$img" >/dev/null
    mmd -i "$img" ::/DIR
    mcopy -i "$img" "$work/a.jpg" "$work/b.bin" ::/DIR/
    mdel -i "$img" ::/DIR/a.jpg
    images+=("$img")
  done
  # Formatted again over the old files.
  cp "$work/fat32.img" "$work/reformatted.img"
  mkfs.fat -F 32 --invariant "$work/reformatted.img" >/dev/null
  images+=("$work/reformatted.img")
  # Boot sectors whose geometry no volume has: 1536-byte sectors, FAT32 sectors per FAT 0xFFFFFFFF,
  # 32 KiB sectors with 2^32-1 total sectors on a 16 KiB image.
  cp "$work/fat16.img" "$work/bps.img"
  printf '\x00\x06' | dd of="$work/bps.img" bs=1 seek=11 conv=notrunc status=none
  cp "$work/fat32.img" "$work/spf.img"
  printf '\xff\xff\xff\xff' | dd of="$work/spf.img" bs=1 seek=36 conv=notrunc status=none
  head -c 16384 "$work/fat16.img" >"$work/tiny.img"
  printf '\x00\x80\x10' | dd of="$work/tiny.img" bs=1 seek=11 conv=notrunc status=none
  printf '\xff\xff\xff\xff' | dd of="$work/tiny.img" bs=1 seek=32 conv=notrunc status=none
  images+=("$work/bps.img" "$work/spf.img" "$work/tiny.img")
fi
if have mkntfs; then
  truncate -s 16M "$work/ntfs.img"
  mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1
  # And with its boot sector's geometry broken (sectors per cluster 0).
  cp "$work/ntfs.img" "$work/ntfs-spc.img"
  printf '\x00' | dd of="$work/ntfs-spc.img" bs=1 seek=13 conv=notrunc status=none
  images+=("$work/ntfs.img" "$work/ntfs-spc.img")
fi
if have mkfs.exfat; then
  truncate -s 24M "$work/exfat.img"
  mkfs.exfat "$work/exfat.img" >/dev/null
  # Files written and one deleted through exfat-fuse, where a loop device and FUSE can be had.
  if [ "$(id -u)" = 0 ] && have mount.exfat-fuse && [ -e /dev/fuse ] && [ -f "$work/a.jpg" ]; then
    loop=$(losetup -f --show "$work/exfat.img")
    mkdir -p "$work/mnt"
    if mount.exfat-fuse "$loop" "$work/mnt"; then
      mkdir -p "$work/mnt/DCIM/100CAM" && cp "$work/a.jpg" "$work/b.bin" "$work/mnt/DCIM/100CAM/" &&
        rm "$work/mnt/DCIM/100CAM/a.jpg" || true
      umount "$work/mnt"
    fi
    losetup -d "$loop"
  fi
  # Formatted again; a cluster count of 2^32-1; 32 MiB clusters on a 24 MiB volume.
  cp "$work/exfat.img" "$work/exfat-reformatted.img"
  mkfs.exfat "$work/exfat-reformatted.img" >/dev/null
  cp "$work/exfat.img" "$work/exfat-count.img"
  printf '\xff\xff\xff\xff' | dd of="$work/exfat-count.img" bs=1 seek=92 conv=notrunc status=none
  cp "$work/exfat.img" "$work/exfat-cluster.img"
  printf '\x10' | dd of="$work/exfat-cluster.img" bs=1 seek=109 conv=notrunc status=none
  images+=("$work/exfat.img" "$work/exfat-reformatted.img" "$work/exfat-count.img" "$work/exfat-cluster.img")
fi
# No file system at all: noise with a photo in it, and a zeroed boot sector.
head -c 4M /dev/urandom >"$work/noise.img"
[ -f "$work/a.jpg" ] && dd if="$work/a.jpg" of="$work/noise.img" bs=512 seek=2048 conv=notrunc status=none
images+=("$work/noise.img")

failed=0
for img in "${images[@]}"; do
  for run in "scan $img --new --quiet" "recover $img --to $work/out --types all --quiet"; do
    set +e
    # shellcheck disable=SC2086
    "$cli" $run >"$work/log" 2>&1
    status=$?
    set -e
    if [ $status -gt 1 ]; then
      echo "FAILED ($status): tallowmere-cli $run" >&2
      tail -40 "$work/log" >&2
      failed=1
    fi
  done
  rm -rf "$work/out"
done
echo "${#images[@]} images scanned and recovered"
exit $failed
