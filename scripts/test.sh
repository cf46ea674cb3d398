#!/usr/bin/env bash
# Installs the dependencies, builds everything once with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/test
if [ "${TAMSEL_SKIP_DEPS:-}" != "1" ]; then
  bash scripts/install-deps.sh
fi
# ccache keys on paths relative to the checkout, but CMake's unity units include each source by
# its absolute path: a unity unit hits the cache only when the checkout is in the same folder.
# Its depend mode takes the headers a unit read from the compiler's own list, instead of running
# the preprocessor once more for every unit it has not seen (a cold cache: a CI run).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}" CCACHE_DEPEND=1
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_WERROR=ON -DTAMSEL_SANITIZE=ON >/dev/null
ninja -C "$build" -j "$jobs"
# The cloud tests' S3-compatible object store, pinned by tools/fake_cloud/package-lock.json.
if [ ! -x tools/fake_cloud/node_modules/.bin/s3rver ]; then
  npm ci --prefix tools/fake_cloud --no-audit --no-fund >/dev/null
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# scripts/gtest-suite.sh names each skipped case there; they are listed after the run, since
# CTest shows a suite with a skipped case beside passing ones as passed.
export TAMSEL_SKIP_LOG="$PWD/$build/Testing/skipped-cases.txt"
mkdir -p "$build/Testing"
: >"$TAMSEL_SKIP_LOG"
status=0
# A test waits on its children (the helper, the window, the object store) for about a third of its
# time, so one test more than the cores keeps every core busy to the end.
ctest --test-dir "$build" --output-on-failure -j "$((jobs + 1))" --timeout 300 || status=$?
if [ -s "$TAMSEL_SKIP_LOG" ]; then
  echo "Skipped cases:"
  sort "$TAMSEL_SKIP_LOG"
fi
exit "$status"
