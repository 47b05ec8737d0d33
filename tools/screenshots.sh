#!/usr/bin/env bash
# Takes screenshots of the wizard's windows (main window pages, message boxes, pop-ups, progress
# windows, the assist menu) drawn offscreen from the real skin.
# Usage: tools/screenshots.sh [OUTPUT_DIR] [BUILD_DIR]     (defaults: screenshots, build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-screenshots}
build=${2:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DTALLOWMERE_BUILD_GUI=ON
fi
cmake --build "$build" -j2 --target gui_snapshots
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$build/bin/gui_snapshots" "$out"
