#!/usr/bin/env bash
# The plug-in's cost at rest, in the project's test host (not run by CI): the share of one core
# used by the host and every process below it (the web view's child and WebKit's processes, the
# helper the module starts), each phase measured from /proc over SECONDS:
#   loaded without a window, the window open and idle once its page settled, after it closed;
# for a project with a short list, and for one whose list holds 2,000 rows (files changed since
# its snapshot). The machine's load average is printed first: the figures are only as quiet as
# the machine.
#
# Usage: bench/window_idle_bench.sh [BUILD_DIR (default build/release)] [SECONDS (default 20)]
# BUILD_DIR is a build with the test host and make_project (-DCMAKE_BUILD_TYPE=Release gives the
# real figures; its module starts the helper on the fixed port 47831, which must be free).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
seconds=${2:-20}
config=Release
[ -d "$build/plugin/Pelmo_artefacts/Release" ] || config=RelWithDebInfo
bundle=$build/plugin/Pelmo_artefacts/$config/VST3/Pelmo.vst3
host=$build/plugin/testhost/pelmo_test_host
tamsel=$bundle/Contents/Resources/tamsel
for program in "$host" "$tamsel" "$build/tools/make_project"; do
  if [ ! -x "$program" ]; then
    echo "window_idle_bench: $program is missing (build pelmo_test_host, Pelmo_VST3 and make_project)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
helpers=()
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
  XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
# Nothing leaves the machine: the update check reads its manifest where nothing answers.
export PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL=https://127.0.0.1:9/releases/latest-macos-arm64.json
export Malloc=1

small="$work/Short/Song Project"
large="$work/Long/Song Project"
mkdir -p "$(dirname "$small")" "$(dirname "$large")"
"$build/tools/make_project" --sets 1 --files 4 --bytes 200000 "$small" >/dev/null
"$tamsel" save -m "first" "$small" >/dev/null
"$build/tools/make_project" --sets 1 --files 2000 --bytes 4000000 "$large" >/dev/null
"$tamsel" save -m "first" "$large" >/dev/null
# Every recorded take changed since the snapshot: 2,000 rows in the window's list.
find "$large" -name '*.wav' -not -path '*/.tamsel/*' -not -path '*/pelmo/*' -exec sh -c 'printf x >>"$1"' _ {} \;

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
measure() {
  echo "== $1"
  local output
  output=$(xvfb-run -a -s "-screen 0 1280x800x24" "$host" "$bundle" idle "$2" "$seconds" 2>&1) || {
    echo "$output" >&2
    return 1
  }
  echo "$output" | grep '^idle: ' | grep -v '^idle: helper'
  while read -r pid; do helpers+=("$pid"); done < <(echo "$output" | sed -n 's/^idle: helper \([0-9]*\)$/\1/p')
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
}
measure "short list" "$small"
measure "2,000 rows" "$large"
