#!/usr/bin/env bash
# The host's memory while a producer types in the window (not run by CI): the window open on a
# project whose list holds 2,000 rows (a web state of about 740 KB), ACTIONS note actions as the
# page sends them, each after the last state went out (so each one sends a whole state), and the
# host's resident size before and after. The page keeps reading the states it is sent, as it does
# in the window. Fails when the size grew by more than 10 %.
#
# Usage: bench/window_memory_bench.sh [BUILD_DIR (default build/release)] [ACTIONS (default 600)]
# BUILD_DIR is a build with the test host's entry point: not Release, or a Release build configured
# with -DTAMSEL_BUILD_TESTS=ON -DPELMO_RELEASE_TEST_HOOKS=ON (the real figures; under the
# sanitizers the sizes are larger, their change is what counts).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"; fi
# shellcheck source=window_bench_setup.sh
. bench/window_bench_setup.sh
window_bench_build "${1:-build/release}"
actions=${2:-600}
trap window_bench_cleanup EXIT

project="$work/Long/Song Project"
window_bench_long_project "$project"

# shellcheck source=../scripts/editor-window-driver.sh
. scripts/editor-window-driver.sh
window_bench_open "$project"
resident() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$host_pid/status"; }
sleep 5
window_bench_load
before=$(resident)
echo "before: $before MiB"
started=$(date +%s%N)
text=
for i in $(seq 1 "$actions"); do
  text="${text}x"
  ask "page-action {\"action\":\"note\",\"text\":\"$text\"}"
  # Each note goes back whole with the next tick of the window's 100 ms loop.
  printf '%s' "$text" >"$work/note.txt"
  ask "wait-note \"$work/note.txt\" 30" 40
  [ $((i % 100)) -ne 0 ] || echo "after $i actions: $(resident) MiB"
done
took=$((($(date +%s%N) - started) / 1000000))
sleep 5
after=$(resident)
window_bench_load
echo "host resident size: $before MiB before, $after MiB after $actions note actions (${took} ms to send them)"
window_bench_close
[ "$after" -le $((before * 110 / 100)) ] || fail "the host grew by more than 10 %"
