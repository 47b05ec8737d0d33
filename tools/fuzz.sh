#!/usr/bin/env bash
# Builds every libFuzzer target with clang in build-fuzz and runs each for a while from a copy of its
# seed corpus (new inputs stay in the copy, crashes in build-fuzz/artifacts).
#   tools/fuzz.sh [seconds per target, default 30] [target name ...]
set -euo pipefail
seconds=${1:-30}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLOWMERE_FUZZ=ON -DTALLOWMERE_BUILD_GUI=OFF -DTALLOWMERE_BUILD_BENCH=OFF >/dev/null

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name%_fuzz}")
  done
fi
cmake --build "$build" -j"$(nproc)" --target "${names[@]/#/fuzz_}"

mkdir -p "$build/artifacts"
failed=()
for name in "${names[@]}"; do
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  [ -d "$root/tests/fuzz/corpus/$name" ] && cp -n "$root/tests/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  echo "== fuzz_$name for ${seconds}s"
  if ! "$build/bin/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/${name}-" "$corpus" 2>"$build/fuzz_$name.log"; then
    failed+=("$name")
    tail -n 40 "$build/fuzz_$name.log"
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz_$name.log" | tr '\n' ' '
    echo
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
