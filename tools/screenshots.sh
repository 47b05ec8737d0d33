#!/usr/bin/env bash
# Takes screenshots of the wizard's windows with real content: the test card is made, attached as a
# loop device when run as root (else opened as an image file), scanned, searched, previewed,
# recovered and copied into a disk image; the main window's pages, the progress windows while they
# work, the message boxes, the pop-ups and the assist menu are drawn offscreen from the real skin.
# Usage: tools/screenshots.sh [OUTPUT_DIR] [BUILD_DIR]     (defaults: docs/screenshots, build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/screenshots}
build=${2:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DTALLOWMERE_BUILD_GUI=ON
fi
cmake --build "$build" -j2 --target gui_snapshots
mkdir -p "$out"
export XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/gui_snapshots" "$out"
