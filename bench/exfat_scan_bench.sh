#!/bin/bash
# Scan times on a 1 GiB exFAT card (or SIZE_MIB) written through exfat-fuse: the fast scan, the deep
# scan (its walk over free space), the deep scan of the same card formatted again (the whole volume
# walked, the old folders rebuilt from their entry sets), and `fls -r -d` beside them. Needs root
# (loop device and FUSE), exfatprogs, exfat-fuse and The Sleuth Kit.
#
#   bench/exfat_scan_bench.sh BUILD_DIR [SIZE_MIB] [WORK_DIR]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [WORK_DIR]}
size_mib=${2:-1024}
work=${3:-/tmp/exfat_scan_bench}
cli=$build/bin/tallowmere-cli
[ -x "$cli" ] || { echo "build tallowmere-cli first" >&2; exit 1; }
mkdir -p "$work"
image=$work/exfat_${size_mib}.img
folders=50
per_folder=100

if [ ! -f "$image" ]; then
  truncate -s "${size_mib}M" "$image.tmp"
  mkfs.exfat -L BENCH "$image.tmp" >/dev/null
  loop=$(losetup -f --show "$image.tmp")
  mkdir -p "$work/mnt"
  mount.exfat-fuse "$loop" "$work/mnt"
  # Files of 4-196 KiB, half the card full; every tenth file and every tenth folder deleted.
  python3 - "$work/mnt" "$folders" "$per_folder" "$size_mib" <<'PY'
import os, random, shutil, sys
root, folders, per, size_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(7)
budget = (size_mib << 20) // 2
each = max(4096, budget // (folders * per))
for f in range(folders):
    d = os.path.join(root, "DCIM", "%03dCAMERA" % (100 + f))
    os.makedirs(d)
    for i in range(per):
        with open(os.path.join(d, "IMG_%04d – Straße.dat" % i), "wb") as out:
            out.write(rng.randbytes(rng.randrange(each // 2, each * 3 // 2)))
for f in range(folders):
    d = os.path.join(root, "DCIM", "%03dCAMERA" % (100 + f))
    if f % 10 == 9:
        shutil.rmtree(d)
        continue
    for i in range(0, per, 10):
        os.remove(os.path.join(d, "IMG_%04d – Straße.dat" % i))
PY
  umount "$work/mnt"
  losetup -d "$loop"
  mv "$image.tmp" "$image"
  cp "$image" "$work/formatted_${size_mib}.img"
  mkfs.exfat -L NEW "$work/formatted_${size_mib}.img" >/dev/null
fi
cat "$image" "$work/formatted_${size_mib}.img" >/dev/null  # page cache

export XDG_DATA_HOME=$work/data
run() {  # label, command...
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out.txt" 2>/dev/null || true
  end=$(date +%s.%N)
  printf '%-44s %6.2f s  %s\n' "$label" "$(echo "$end - $start" | bc)" "$(head -1 "$work/out.txt")"
}
run "fast scan ($folders x $per_folder files)" "$cli" scan "$image" --fast --new
run "deep scan (free space)" "$cli" scan "$image" --new
run "deep scan, card formatted again" "$cli" scan "$work/formatted_${size_mib}.img" --new
run "fls -r -d" fls -r -d "$image"
echo "fls deleted entries: $(fls -r -d "$image" | grep -c '\*')"
