#!/usr/bin/env bash
# The plug-in's cost at rest, in the project's test host (not run by CI): the share of one core
# used by the host and every process below it (the web view's child and WebKit's processes, the
# helper the module starts, orphans re-parented to the host), each phase measured from /proc over
# SECONDS: the host alone before it loads the plug-in (its own loop), a do-nothing VST3 built like
# the plug-in (bench/idle_baseline_plugin) loaded without a window, then the plug-in loaded without
# a window, the window open and idle once its page settled, after it closed; for a project with a
# short list, and for one whose list holds 2,000 rows (files changed since its snapshot). Each run
# first checks its counting on busy processes below the host. The machine's load average is
# printed first: the figures are only as quiet as the machine.
#
# The host's JUCE hosting code runs a 60 Hz timer for every VST3 it loads, so loading any plug-in
# costs the host itself about 1 % of a core here. The summary sets the aims against the plug-in's
# share over the baseline VST3 (each phase's total less the baseline's), beside the raw totals:
# loaded without a window and after the window closed at most 0.5 % of a core over the baseline,
# the window open and idle at most 3 % in all.
#
# Usage: bench/window_idle_bench.sh [BUILD_DIR (default build/release)] [SECONDS (default 20)]
# BUILD_DIR is a build with the test host, make_project and the baseline VST3 (configured with
# -DTAMSEL_BUILD_BENCHMARKS=ON; target PelmoIdleBaseline_VST3). A Release build gives the real
# figures; configured with -DTAMSEL_BUILD_TESTS=ON -DPELMO_RELEASE_TEST_HOOKS=ON its module starts
# the helper on a free port, else on the fixed port 47831, which must then be free.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=window_bench_setup.sh
. bench/window_bench_setup.sh
window_bench_build "${1:-build/release}"
seconds=${2:-20}
config=${bundle#"$build/plugin/Pelmo_artefacts/"}
baseline=$build/bench/idle_baseline_plugin/PelmoIdleBaseline_artefacts/${config%%/*}/VST3/PelmoIdleBaseline.vst3
if [ ! -d "$baseline" ]; then
  echo "$(basename "$0"): $baseline is missing (configure with -DTAMSEL_BUILD_BENCHMARKS=ON, build PelmoIdleBaseline_VST3)" >&2
  exit 2
fi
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
summary=()
# The share of a core on the host's line for PHASE ("loaded without a window"...), from OUTPUT.
phase_total() { echo "$1" | sed -n "s/^idle: $2: \([-0-9.]*\)% of a core.*/\1/p"; }
over_baseline() { echo "$1" | sed -n "s/^idle: over the baseline VST3, $2: \([-0-9.]*\)%.*/\1/p"; }
# "met" when VALUE is at most LIMIT.
verdict() { awk -v value="$1" -v limit="$2" 'BEGIN { print (value != "" && value <= limit) ? "met" : "missed" }'; }
measure() {
  echo "== $1"
  local output
  output=$(xvfb-run -a -s "-screen 0 1280x800x24" "$host" "$bundle" idle "$2" "$seconds" "$baseline" 2>&1) || {
    echo "$output" >&2
    return 1
  }
  echo "$output" | grep '^idle: ' | grep -v '^idle: helper'
  local loaded open closed
  loaded=$(over_baseline "$output" "loaded without a window")
  open=$(phase_total "$output" "window open and idle")
  closed=$(over_baseline "$output" "window closed")
  summary+=("$1: totals: host alone $(phase_total "$output" "empty host (no plug-in loaded)")%, baseline VST3 loaded $(phase_total "$output" "baseline VST3 loaded without a window")%, loaded $(phase_total "$output" "loaded without a window")%, window open ${open}%, closed $(phase_total "$output" "window closed")%"
    "$1: over the baseline VST3: loaded ${loaded}% (aim <= 0.5: $(verdict "$loaded" 0.5)), window open $(over_baseline "$output" "window open and idle")%, closed ${closed}% (aim <= 0.5: $(verdict "$closed" 0.5)); window open in all ${open}% (aim <= 3: $(verdict "$open" 3))")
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
echo "== summary (% of one core)"
printf '%s\n' "${summary[@]}"
window_bench_load
