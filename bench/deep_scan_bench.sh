#!/bin/bash
# Deep-scan throughput on a large mixed image read from the page cache, beside `cat` and photorec.
#
#   bench/deep_scan_bench.sh BUILD_DIR [SIZE_MIB] [WORK_DIR]
#
# The image (default 2048 MiB) holds random data with photos, PNGs and GIFs at sector boundaries, a
# FAT32 volume with folders and files (its directory sectors), and an NTFS volume (its MFT records).
# It starts with random data, so no file system is recognised and the whole image is walked.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [WORK_DIR]}
size_mib=${2:-2048}
work=${3:-/tmp/deep_scan_bench}
bench=$build/bin/deep_scan_bench
[ -x "$bench" ] || bench=$(find "$build" -name deep_scan_bench -type f -perm -u+x | head -1)
[ -x "$bench" ] || { echo "build the deep_scan_bench target first" >&2; exit 1; }
mkdir -p "$work"
image=$work/mixed_${size_mib}.img

if [ ! -f "$image" ]; then
  samples=$work/samples
  rm -rf "$samples" && mkdir -p "$samples"
  for i in 1 2 3 4; do
    convert -size 1600x1200 "plasma:fractal" -seed $i "$samples/photo$i.jpg"
    convert -size 400x300 "gradient:red-blue" -swirl $((i * 60)) "$samples/pic$i.png"
    convert -size 200x150 "plasma:" "$samples/anim$i.gif"
  done
  truncate -s 64M "$samples/fat.img"
  mkfs.fat -F 32 --invariant "$samples/fat.img" >/dev/null
  export MTOOLS_SKIP_CHECK=1
  for d in DCIM DCIM/100CANON DOCS MUSIC; do mmd -i "$samples/fat.img" "::$d"; done
  for i in 1 2 3 4; do
    mcopy -i "$samples/fat.img" "$samples/photo$i.jpg" "::DCIM/100CANON/IMG_000$i.JPG"
    mcopy -i "$samples/fat.img" "$samples/pic$i.png" "::DOCS/A long picture name $i.png"
  done
  truncate -s 64M "$samples/ntfs.img"
  mkntfs -F -Q -q "$samples/ntfs.img" >/dev/null 2>&1
  python3 - "$image" "$samples" "$size_mib" <<'PY'
import os, random, sys
image, samples, size_mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
total = size_mib << 20
media = [open(os.path.join(samples, n), 'rb').read() for n in sorted(os.listdir(samples))
         if n.endswith(('.jpg', '.png', '.gif'))]
volumes = [open(os.path.join(samples, n), 'rb').read() for n in ('fat.img', 'ntfs.img')]
rng = random.Random(2026)
with open(image, 'wb') as out:
    written = 0
    def put(b):
        global written
        b = b[:total - written]
        out.write(b)
        written += len(b)
        pad = (-written) % 512
        if pad and written < total:
            out.write(b'\0' * pad)
            written += pad
    n = 0
    while written < total:
        put(os.urandom(rng.randrange(1, 4) << 20))
        put(media[n % len(media)])
        if n % 48 == 24:
            put(volumes[(n // 48) % 2])
        n += 1
PY
fi

bytes=$(stat -c %s "$image")
cat "$image" >/dev/null; cat "$image" >/dev/null   # into the page cache
start=$(date +%s.%N); cat "$image" >/dev/null; end=$(date +%s.%N)
cat_mbs=$(echo "$bytes / 1000000 / ($end - $start)" | bc -l)

out=$("$bench" "$image")
echo "$out"
deep_mbs=$(echo "$out" | awk '/^mb_per_s/ {print $2}')

rm -rf "$work/photorec"; mkdir -p "$work/photorec"
start=$(date +%s.%N)
(cd "$work/photorec" && photorec /log /d "$work/photorec/r" /cmd "$image" partition_none,options,paranoid,fileopt,everything,enable,wholespace,search >/dev/null 2>&1) || true   # photorec leaves its log and session file in the current folder
end=$(date +%s.%N)
pr_mbs=$(echo "$bytes / 1000000 / ($end - $start)" | bc -l)
pr_files=$(find "$work/photorec" -type f ! -name '*.xml' | wc -l)
rm -rf "$work/photorec"

printf 'image %s (%d MiB)\n' "$image" $((bytes >> 20))
printf 'cat from page cache  %8.1f MB/s\n' "$cat_mbs"
printf 'deep scan            %8.1f MB/s  (%.2f x cat)\n' "$deep_mbs" "$(echo "$deep_mbs / $cat_mbs" | bc -l)"
printf 'photorec             %8.1f MB/s  (%d files)\n' "$pr_mbs" "$pr_files"
printf 'deep scan / photorec %8.2f x\n' "$(echo "$deep_mbs / $pr_mbs" | bc -l)"
