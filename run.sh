#!/usr/bin/env bash
# Installs what is missing, builds, makes a sample memory card with deleted holiday photos
# (tools/make_sample_card.sh, build/sample/card.img) and then:
# - with a display (DISPLAY or WAYLAND_DISPLAY set), opens the wizard; open the card there with
#   "Open Image File...", or pick a real card from the list;
# - without one, runs the command-line demo: tallowmere-cli recovers the card's photos into
#   ./recovered and lists them.
# "./run.sh wizard" and "./run.sh demo" choose one of the two whatever the display.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_TESTS=OFF -DTALLOWMERE_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p build/sample
tools/make_sample_card.sh build/sample/card.img
choice=${1:-}
if [ -z "$choice" ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then choice=wizard; else choice=demo; fi
fi
if [ "$choice" = wizard ]; then
  echo "Opening the wizard; the sample card is $(pwd)/build/sample/card.img (Open Image File...)."
  exec build/bin/tallowmere
fi
rm -rf recovered
build/bin/tallowmere-cli recover build/sample/card.img --to recovered --new
echo
echo "Recovered files:"
find recovered -type f | sort | while read -r f; do printf '  %s (%s bytes)\n' "$f" "$(stat -c %s "$f")"; done
