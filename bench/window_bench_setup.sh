# Sourced by the window benchmarks (bench/window_*_bench.sh): the build's programs, a run folder
# of their own for everything per-user, and the generated projects they open.
# Sets build, bundle, host, tamsel and work (removed on exit); BUILD_DIR is the first argument.

window_bench_build() {
  build=$(cd "$1" && pwd)
  local config=Release
  [ -d "$build/plugin/Pelmo_artefacts/Release" ] || config=RelWithDebInfo
  bundle=$build/plugin/Pelmo_artefacts/$config/VST3/Pelmo.vst3
  host=$build/plugin/testhost/pelmo_test_host
  tamsel=$bundle/Contents/Resources/tamsel
  for program in "$host" "$tamsel" "$build/tools/make_project"; do
    if [ ! -x "$program" ]; then
      echo "$(basename "$0"): $program is missing (build pelmo_test_host, Pelmo_VST3 and make_project)" >&2
      exit 2
    fi
  done
  work=$(mktemp -d)
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
    XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
  # Nothing leaves the machine: the update check reads its manifest where nothing answers.
  export PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL=https://127.0.0.1:9/releases/latest-macos-arm64.json
  # WebKit's own allocator can deadlock in the view's child; builds with the sanitizers leave
  # SEGVs to the system (a crashing child would hang in the report).
  export Malloc=1 ASAN_OPTIONS=detect_leaks=0:handle_segv=0
}

# A project with one snapshot and a few files: a short list.
window_bench_short_project() {
  mkdir -p "$(dirname "$1")"
  "$build/tools/make_project" --sets 1 --files 4 --bytes 200000 "$1" >/dev/null
  "$tamsel" save -m "first" "$1" >/dev/null
}

# A project whose every recorded take changed since its snapshot: 2,000 rows in the window's list
# (a web state of about 740 KB).
window_bench_long_project() {
  mkdir -p "$(dirname "$1")"
  "$build/tools/make_project" --sets 1 --files 2000 --bytes 4000000 "$1" >/dev/null
  "$tamsel" save -m "first" "$1" >/dev/null
  find "$1" -name '*.wav' -not -path '*/.tamsel/*' -not -path '*/pelmo/*' -exec sh -c 'printf x >>"$1"' _ {} \;
}

# The benchmarks that drive a window: `fail` ends the run, and the test host, once started, ends
# with it.
host_pid=
window_bench_cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
fail() {
  echo "$(basename "$0"): $1" >&2
  exit 1
}

# Opens the plug-in's window on $1 in the test host (the coprocess HOST that
# scripts/editor-window-driver.sh's `ask` talks to) and waits for its page and its list's rows.
window_bench_open() {
  coproc HOST { exec "$host" "$bundle" window "$1" 2>"$work/host.log"; }
  host_pid=$HOST_PID
  ask "wait-ready 240" 250
  [ "${answer%% *}" = ready ] || fail "the window has no page: $answer"
  ask "wait-list wav 180" 190
}

# Closes the window and waits for the test host to end ("quit" has no answer).
window_bench_close() {
  echo quit >&"${HOST[1]}" || true
  wait "$host_pid" || true
  host_pid=
}

window_bench_load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"; }
