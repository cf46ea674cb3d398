#!/usr/bin/env bash
# The plug-in's cost at rest, in the project's test host (not run by CI): the share of one core
# used by the host and every process below it (the web view's child and WebKit's processes, the
# helper the module starts, orphans re-parented to the host), each phase measured from /proc over
# SECONDS: the host alone before it loads the plug-in (its own loop), loaded without a window,
# the window open and idle once its page settled, after it closed; for a project with a short list, and for one whose list holds 2,000 rows (files changed
# since its snapshot). Each run first checks its counting on busy processes below the host. The
# machine's load average is printed first: the figures are only as quiet as the machine.
#
# Usage: bench/window_idle_bench.sh [BUILD_DIR (default build/release)] [SECONDS (default 20)]
# BUILD_DIR is a build with the test host and make_project. A Release build gives the real
# figures; configured with -DTAMSEL_BUILD_TESTS=ON -DPELMO_RELEASE_TEST_HOOKS=ON its module starts
# the helper on a free port, else on the fixed port 47831, which must then be free.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=window_bench_setup.sh
. bench/window_bench_setup.sh
window_bench_build "${1:-build/release}"
seconds=${2:-20}
helpers=()
# Ends the helpers a phase named, once each: a pid ended before may name another program by now
# (pids wrap quickly on a busy machine), so only a live "tamsel" is signalled.
end_helpers() {
  local pid
  for pid in "${helpers[@]}"; do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = tamsel ] && kill "$pid" 2>/dev/null || true
  done
  helpers=()
}
cleanup() {
  end_helpers
  rm -rf "$work"
}
trap cleanup EXIT

small="$work/Short/Song Project"
large="$work/Long/Song Project"
window_bench_short_project "$small"
window_bench_long_project "$large"

window_bench_load
measure() {
  echo "== $1"
  local output
  output=$(xvfb-run -a -s "-screen 0 1280x800x24" "$host" "$bundle" idle "$2" "$seconds" 2>&1) || {
    echo "$output" >&2
    return 1
  }
  echo "$output" | grep '^idle: ' | grep -v '^idle: helper'
  while read -r pid; do helpers+=("$pid"); done < <(echo "$output" | sed -n 's/^idle: helper \([0-9]*\)$/\1/p')
  end_helpers
  end_port_helper
}
# A helper left from before, or one that left the host's tree, would serve a phase unseen: end
# whatever helper holds the fixed port, so every phase starts and counts its own.
end_port_helper() {
  local pid
  while read -r pid; do kill "$pid" 2>/dev/null || true; done < <(ss -ltnpH 'sport = :47831' 2>/dev/null |
    sed -n 's/.*"tamsel",pid=\([0-9]*\).*/\1/p')
  for _ in $(seq 50); do
    [ -z "$(ss -ltnH 'sport = :47831' 2>/dev/null)" ] && return 0
    sleep 0.1
  done
}
end_port_helper
measure "short list" "$small"
measure "2,000 rows" "$large"
window_bench_load
