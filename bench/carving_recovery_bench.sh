#!/usr/bin/env bash
# Recovery by carving, per format, beside photorec on the same images.
#
#   bench/carving_recovery_bench.sh BUILD_DIR [WORK_DIR]
#
# Makes files with the real tools (ffmpeg, ImageMagick, zip, jar; a hand-written PDF with an
# incremental update), then two images of them:
#   raw.img   the files at sector boundaries with zeros and random bytes between, no file system;
#   card.img  a FAT32 card (mkfs.fat + mtools) holding the files in its root folder, then formatted
#             again: the new empty root folder replaces their entries, so only carving finds them
#             (files in a sub-folder would come back through the deep FAT scan instead).
# Each image is recovered with `tallowmere-cli recover --types all` and with photorec; a file counts
# as back when some recovered file has exactly its bytes (sha256). Prints one line per format.
set -euo pipefail
build=$(realpath "$1")
work=${2:-$(mktemp -d)}
mkdir -p "$work"
work=$(realpath "$work")
cli="$build/bin/tallowmere-cli"
src="$work/files"
rm -rf "$src" && mkdir -p "$src"
export SOURCE_DATE_EPOCH=1577836800 TZ=UTC

ff="ffmpeg -hide_banner -loglevel error -nostdin -y -fflags +bitexact"
be="-flags +bitexact -map_metadata -1"
a="-f lavfi -i sine=frequency=440:sample_rate=44100"
n=0
video() {  # video NAME SECONDS SIZE ARGS...
  local name=$1 t=$2 size=$3; shift 3
  $ff -f lavfi -i "testsrc=size=$size:rate=25" $a -t "$t" $be "$@" "$src/$name"
}
video clip1.mp4 2 320x240 -c:v mpeg4 -c:a aac
video clip2.mp4 4 640x360 -c:v mpeg4 -c:a aac -movflags +faststart
video clip3.mp4 1 160x120 -c:v mjpeg -c:a aac
video clip1.mov 3 320x240 -c:v mjpeg -c:a pcm_s16le
video clip2.mov 2 640x360 -c:v mpeg4 -c:a aac
video clip1.3gp 2 176x144 -c:v h263 -c:a aac -ar 8000 -ac 1
video clip1.mkv 3 320x240 -c:v mjpeg -c:a mp2
video clip2.mkv 2 640x360 -c:v mpeg4 -c:a mp2
video clip1.flv 2 320x240 -c:v flv1 -c:a mp3
video clip1.mpg 2 320x240 -c:v mpeg1video -c:a mp2 -f mpeg
video action.mp4 5 640x360 -c:v mpeg4 -c:a aac -brand mp41
video clip1.3g2 2 176x144 -c:v mpeg4 -c:a aac -f 3g2
$ff $a -t 5 $be -c:a aac -f ipod "$src/voice.m4a"
# An MP4 with a JPEG cover picture in its movie box.
convert -size 320x240 plasma:fractal -seed 3 "$work/cover.jpg"
$ff -f lavfi -i testsrc=size=320x240:rate=25 -i "$work/cover.jpg" -t 2 $be -map 0 -map 1 -c:v:0 mpeg4 \
  -c:v:1 copy -disposition:v:1 attached_pic -f mp4 "$src/cover.mp4"
for i in 1 2 3; do
  convert -size $((200 * i))x$((150 * i)) plasma:fractal -seed $i "$src/photo$i.jpg"
  convert -size $((120 * i))x$((90 * i)) plasma:fractal -seed $((i + 10)) -define tiff:rows-per-strip=16 "$src/scan$i.tif"
  convert -size $((160 * i))x$((120 * i)) plasma:fractal -seed $((i + 20)) "$src/phone$i.heic"
  convert -size $((160 * i))x$((120 * i)) plasma:fractal -seed $((i + 30)) "$src/web$i.webp"
done
convert -size 400x300 plasma:fractal -seed 41 "$src/pic.avif"
convert -size 300x200 plasma:fractal -seed 42 "$src/pic.png"
convert -size 300x200 plasma:fractal -seed 43 "$src/pic.gif"
convert -size 300x200 plasma:fractal -seed 44 "$src/layers.psd"
$ff $a -t 3 $be -c:a libmp3lame -f mp3 "$src/song.mp3"
# Documents and archives.
python3 - "$src/report.pdf" <<'EOF'
import sys
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>"]
text = "".join("BT /F1 10 Tf 40 %d Td (Line %d) Tj ET\n" % (800 - 10 * i, i) for i in range(300))
objs.append("<< /Length %d >>\nstream\n%sendstream" % (len(text), text))
out, offs = "%PDF-1.4\n", []
for i, o in enumerate(objs, 1):
    offs.append(len(out)); out += "%d 0 obj\n%s\nendobj\n" % (i, o)
x = len(out)
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
o5 = len(out); out += "5 0 obj\n<< /Title (Updated) >>\nendobj\n"
x2 = len(out); out += "xref\n5 1\n%010d 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (o5, x, x2)
open(sys.argv[1], "w").write(out)
EOF
(cd "$work" && rm -rf z && mkdir -p z/word z/_rels z/META-INF && cd z && printf '<Types/>' > '[Content_Types].xml' &&
 printf '<r/>' > _rels/.rels && head -c 30000 /dev/urandom | base64 > word/document.xml &&
 zip -X -q "$src/letter.docx" '[Content_Types].xml' _rels/.rels word/document.xml &&
 printf 'application/vnd.oasis.opendocument.text' > mimetype && printf '<m/>' > META-INF/manifest.xml &&
 zip -X -q -0 "$src/notes.odt" mimetype && zip -X -q "$src/notes.odt" META-INF/manifest.xml word/document.xml &&
 head -c 200000 /dev/urandom > blob.bin && zip -X -q "$src/backup.zip" blob.bin word/document.xml &&
 { ! command -v jar >/dev/null || jar --create --file "$src/tool.jar" blob.bin; })
rm -rf "$work/z"

# The raw image: files at sector boundaries, gaps of zeros or random bytes.
python3 - "$src" "$work/raw.img" <<'EOF'
import os, random, sys
src, out = sys.argv[1], sys.argv[2]
r = random.Random(7)
img = bytearray(4096)
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), "rb").read()
    img += data + bytes(-len(data) % 512)
    gap = 512 * r.randrange(1, 40)
    img += (os.urandom(gap) if r.random() < 0.5 else bytes(gap))
img += bytes(1 << 20)
open(out, "wb").write(img)
EOF

# The formatted card: FAT32 with the files, formatted again over them.
card="$work/card.img"
rm -f "$card"
truncate -s 96M "$card"
mkfs.fat -F 32 --invariant -n CARD "$card" >/dev/null
for f in "$src"/*; do mcopy -i "$card" "$f" ::/; done
mkfs.fat -F 32 --invariant -n CARD "$card" >/dev/null

declare -A total
for f in "$src"/*; do ext=${f##*.}; total[$ext]=$(( ${total[$ext]:-0} + 1 )); done

count_back() {  # count_back FOLDER: per extension, how many originals have an exact copy in FOLDER
  local folder=$1
  declare -A have
  while read -r sum _; do have[$sum]=1; done < <(find "$folder" -type f -exec sha256sum {} + 2>/dev/null)
  for f in "$src"/*; do
    sum=$(sha256sum "$f" | cut -d' ' -f1)
    [ -n "${have[$sum]:-}" ] && echo "${f##*.}"
  done | sort | uniq -c | awk '{print $2, $1}'
}

for image in raw card; do
  out="$work/out-$image"
  rm -rf "$out" "$work/pr-$image" && mkdir -p "$work/pr-$image"
  XDG_DATA_HOME="$work/xdg-$image" "$cli" recover "$work/$image.img" --to "$out" --types all --new --quiet \
    >/dev/null || true
  (cd "$work/pr-$image" && photorec /log /d "$work/pr-$image/r" /cmd "$work/$image.img" \
     partition_none,options,paranoid,fileopt,everything,enable,wholespace,search >/dev/null 2>&1) || true
  declare -A ours=() theirs=()
  while read -r ext c; do ours[$ext]=$c; done < <(count_back "$out")
  while read -r ext c; do theirs[$ext]=$c; done < <(count_back "$work/pr-$image")
  echo "== $image.img: byte-exact files per format (tallowmere / photorec / placed)"
  sum_ours=0 sum_theirs=0 sum_total=0
  for ext in $(printf '%s\n' "${!total[@]}" | sort); do
    printf '  %-5s %3d %3d %3d\n' "$ext" "${ours[$ext]:-0}" "${theirs[$ext]:-0}" "${total[$ext]}"
    sum_ours=$((sum_ours + ${ours[$ext]:-0})); sum_theirs=$((sum_theirs + ${theirs[$ext]:-0}))
    sum_total=$((sum_total + ${total[$ext]}))
  done
  printf '  %-5s %3d %3d %3d\n' all "$sum_ours" "$sum_theirs" "$sum_total"
done
