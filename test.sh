#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test (unit, integration, GUI, fuzz
# corpus replays). Integration tests that need root (loop devices, FUSE) skip themselves without it.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
