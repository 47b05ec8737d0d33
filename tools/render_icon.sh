#!/usr/bin/env bash
# Renders the application icon as the menu shows it, at 48 and 256 pixels, into DIR (icon-48.png,
# icon-256.png). Usage: tools/render_icon.sh DIR [ICON.svg]
set -euo pipefail
out=${1:?usage: render_icon.sh DIR [ICON.svg]}
icon=${2:-$(dirname "$0")/../skin/image/app_icon.svg}
mkdir -p "$out"
for size in 48 256; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$icon" --output "$out/icon-$size.png"
done
