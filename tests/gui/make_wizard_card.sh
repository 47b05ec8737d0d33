#!/usr/bin/env bash
# Makes the card image of the wizard tests: a 40 MiB FAT32 card (mkfs.fat + mtools) with a camera
# folder of photos, a picture, a sound and a RealMedia clip; some of them deleted. The files written
# to the card stay in SOURCE_DIR for comparison with what comes back.
# Usage: make_wizard_card.sh OUTPUT.img SOURCE_DIR
set -euo pipefail
out=${1:?usage: make_wizard_card.sh OUTPUT.img SOURCE_DIR}
src=${2:?usage: make_wizard_card.sh OUTPUT.img SOURCE_DIR}
export SOURCE_DATE_EPOCH=1720000000 MTOOLS_SKIP_CHECK=1
mkdir -p "$src"
convert -size 640x480 gradient:skyblue-navy -fill white -draw "circle 320,240 320,120" -quality 88 "$src/IMG_0001.JPG"
convert -size 640x480 gradient:gold-orangered -fill black -draw "rectangle 80,300 560,420" -quality 88 "$src/IMG_0002.JPG"
convert -size 480x640 gradient:palegreen-darkgreen -fill yellow -draw "circle 240,160 240,60" -quality 88 "$src/IMG_0003.JPG"
convert -size 320x240 gradient:pink-purple "$src/SUNSET.PNG"
sox -n -r 8000 -c 1 -b 16 "$src/BIRDS.WAV" synth 1 sine 660 2>/dev/null
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x128:rate=5 -t 1 -f rm "$src/CLIP.RM"
# The files carry a time of their own (mcopy -m keeps it), so that a recovered file's time can be
# told from the time it was written back.
touch -d "@$SOURCE_DATE_EPOCH" "$src"/*
rm -f "$out"
truncate -s 40M "$out"
mkfs.fat -F 32 -s 1 -n HOLIDAY --invariant "$out" >/dev/null
mmd -i "$out" ::/DCIM ::/DCIM/100CAMERA
mcopy -m -i "$out" "$src"/IMG_000?.JPG ::/DCIM/100CAMERA/
mcopy -m -i "$out" "$src/SUNSET.PNG" "$src/BIRDS.WAV" "$src/CLIP.RM" ::/
mdel -i "$out" ::/DCIM/100CAMERA/IMG_0002.JPG ::/DCIM/100CAMERA/IMG_0003.JPG ::/SUNSET.PNG ::/BIRDS.WAV ::/CLIP.RM
