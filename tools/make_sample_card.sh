#!/usr/bin/env bash
# Makes a small sample memory card: a 40 MiB FAT32 image with a camera folder of holiday photos, some
# of them deleted, as a user brings it in. Deterministic (fixed dates, invariant mkfs).
# Usage: tools/make_sample_card.sh OUTPUT.img
set -euo pipefail
out=${1:?usage: make_sample_card.sh OUTPUT.img}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1720000000 MTOOLS_SKIP_CHECK=1
convert -size 640x480 gradient:skyblue-navy -fill white -draw "circle 320,240 320,120" -quality 88 "$work/IMG_0001.JPG"
convert -size 640x480 gradient:gold-orangered -fill black -draw "rectangle 80,300 560,420" -quality 88 "$work/IMG_0002.JPG"
convert -size 480x640 gradient:palegreen-darkgreen -fill yellow -draw "circle 240,160 240,60" -quality 88 "$work/IMG_0003.JPG"
convert -size 640x480 gradient:white-gray40 -fill red -draw "polygon 100,400 320,80 540,400" -quality 88 "$work/IMG_0004.JPG"
convert -size 320x240 gradient:pink-purple "$work/SUNSET.PNG"
rm -f "$out"
truncate -s 40M "$out"
mkfs.fat -F 32 -s 1 -n HOLIDAY --invariant "$out" >/dev/null
mmd -i "$out" ::/DCIM ::/DCIM/100CAMERA
mcopy -m -i "$out" "$work"/IMG_000?.JPG ::/DCIM/100CAMERA/
mcopy -m -i "$out" "$work/SUNSET.PNG" ::/
# The user deleted these by mistake.
mdel -i "$out" ::/DCIM/100CAMERA/IMG_0002.JPG ::/DCIM/100CAMERA/IMG_0004.JPG ::/SUNSET.PNG
echo "$out: 5 photos, 3 of them deleted (IMG_0002.JPG, IMG_0004.JPG, SUNSET.PNG)"
