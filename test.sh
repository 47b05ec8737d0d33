#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test (unit, integration, GUI, fuzz
# corpus replays, the fixture-image scans). Integration tests that need root (loop devices, FUSE)
# skip themselves without it. Then builds the same in build-asan with the address and
# undefined-behaviour sanitizers and runs every test again there: any memory fault or undefined
# behaviour a test reaches ends its program and fails the run. TALLOWMERE_SKIP_SANITIZED=1 skips
# the second pass (for a quick run by hand).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test
jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs" --timeout 900 "$@")

[ "${TALLOWMERE_SKIP_SANITIZED:-0}" = 1 ] && exit 0
start=$(date +%s)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_SANITIZE=ON -DTALLOWMERE_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build build-asan -j"$jobs"
# Programs the tests start (the command-line program) inherit these. Leaks of the libraries the
# windows use are not ours to fix; our own code is checked for leaks by the non-window tests.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0
report=$PWD/build-asan/sanitized-tests.xml
if ! (cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 1800 --output-junit "$report" "$@"); then
  # A test whose only fault was a crash of LeakSanitizer's own tracer at exit runs once more;
  # every other failure stands.
  again=$(tools/lsan_tracer_retry.py "$report") || exit 1
  echo "LeakSanitizer's tracer crashed at the exit of $again; running it once more"
  (cd build-asan && ctest --output-on-failure --timeout 1800 -R "$again")
fi
echo "sanitized build and tests: $(( $(date +%s) - start )) s"
