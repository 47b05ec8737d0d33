#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job: recovering the deleted photos of
# a sample memory card (made by tools/make_sample_card.sh) into ./recovered with tallowmere-cli.
# "./run.sh wizard" opens the window instead (it needs a display).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_TESTS=OFF -DTALLOWMERE_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ "${1:-}" = wizard ]; then
  exec build/bin/tallowmere
fi
mkdir -p build/sample
tools/make_sample_card.sh build/sample/card.img
rm -rf recovered
build/bin/tallowmere-cli recover build/sample/card.img --to recovered --new
echo
echo "Recovered files:"
find recovered -type f | sort | while read -r f; do printf '  %s (%s bytes)\n' "$f" "$(stat -c %s "$f")"; done
