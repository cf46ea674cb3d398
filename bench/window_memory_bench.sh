#!/usr/bin/env bash
# The host's memory while a producer types in the window (not run by CI): the window open on a
# project whose list holds 2,000 rows (a web state of most of a megabyte), 600 note actions as the
# page sends them, and the host's resident size before and after (the page keeps reading the
# states it is sent, as it does in the window).
#
# Usage: bench/window_memory_bench.sh BUILD_DIR [ACTIONS (default 600)]
# BUILD_DIR is a build with tests that is not Release (the test host drives the window through the
# module's test hooks); under the sanitizers the sizes are larger, their change is what counts.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"; fi
build=$(cd "${1:?usage: bench/window_memory_bench.sh BUILD_DIR [ACTIONS]}" && pwd)
actions=${2:-600}
bundle=$build/plugin/Pelmo_artefacts/RelWithDebInfo/VST3/Pelmo.vst3
host=$build/plugin/testhost/pelmo_test_host
tamsel=$bundle/Contents/Resources/tamsel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
  XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
export PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL=https://127.0.0.1:9/releases/latest-macos-arm64.json
export Malloc=1 ASAN_OPTIONS=detect_leaks=0:handle_segv=0

project=$work/Long/Song Project
mkdir -p "$(dirname "$project")"
"$build/tools/make_project" --sets 1 --files 2000 --bytes 4000000 "$project" >/dev/null
"$tamsel" save -m "first" "$project" >/dev/null
find "$project" -name '*.wav' -not -path '*/.tamsel/*' -not -path '*/pelmo/*' -exec sh -c 'printf x >>"$1"' _ {} \;

fail() {
  echo "window_memory_bench: $1" >&2
  exit 1
}
# shellcheck source=../scripts/editor-window-driver.sh
. scripts/editor-window-driver.sh
coproc HOST { "$host" "$bundle" window "$project" 2>"$work/host.log"; }
pid=$HOST_PID
resident() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"; }
ask "wait-ready 240" 250
ask "wait-list wav 180" 190
sleep 5
before=$(resident)
started=$(date +%s%N)
text=
for i in $(seq 1 "$actions"); do
  text="${text}x"
  ask "page-action {\"action\":\"note\",\"text\":\"$text\"}"
done
took=$((($(date +%s%N) - started) / 1000000))
sleep 5
after=$(resident)
ask quit 60
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "host resident size: $before MiB before, $after MiB after $actions note actions (${took} ms to send them)"
