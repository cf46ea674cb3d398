#!/usr/bin/env bash
# Installs the dependencies, builds everything once with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/test
if [ "${TAMSEL_SKIP_DEPS:-}" != "1" ]; then
  bash scripts/install-deps.sh
fi
# ccache keys on paths relative to the checkout, so a clone in another folder reuses the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_WERROR=ON -DTAMSEL_SANITIZE=ON >/dev/null
ninja -C "$build" -j "$jobs"
# The cloud tests' S3-compatible object store, pinned by tools/fake_cloud/package-lock.json.
if [ ! -x tools/fake_cloud/node_modules/.bin/s3rver ]; then
  npm ci --prefix tools/fake_cloud --no-audit --no-fund >/dev/null
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The plug-in's tests run with a display, as producers have one: one Xvfb for the whole run, and
# no window manager on it, the barest display there is (the window checks that need a fresh
# display of their own start it with xvfb-run).
displays=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displays" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$displays"' EXIT
for _ in $(seq 1 100); do [ -s "$displays" ] && break; sleep 0.1; done
[ -s "$displays" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$displays")"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
