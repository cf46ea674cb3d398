#!/usr/bin/env bash
# Installs the dependencies, builds everything with warnings as errors and runs every test.
# With --sanitize the build uses AddressSanitizer and UndefinedBehaviorSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/test
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build/sanitize
  flags=(-DTAMSEL_SANITIZE=ON)
fi
if [ "${TAMSEL_SKIP_DEPS:-}" != "1" ]; then
  bash scripts/install-deps.sh
fi
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_WERROR=ON "${flags[@]}" >/dev/null
ninja -C "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
