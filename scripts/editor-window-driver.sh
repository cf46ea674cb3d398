# Sourced by the scripts that drive the plug-in's window in the test host (`pelmo_test_host
# BUNDLE window FOLDER` as the coprocess HOST): one command and its one-line answer, a real
# pointer click on (or resting on) a control, and the set-up the scripts share (window_setup). The sourcing
# script defines fail, which must exit (window_setup defines the usual one, from window_fail).

# One command to the test host and its one-line answer in $answer (at most $2 seconds, 60).
ask() { try_ask "$@" || fail "$1: $answer"; }
# As ask, but an answer "error ..." (a wait of the test host's that ended unmet) returns false.
try_ask() {
  echo "$1" >&"${HOST[1]}" || fail "the test host is gone (asked: $1)"
  answer=
  IFS= read -r -t "${2:-60}" answer <&"${HOST[0]}" || fail "no answer from the test host to: $1"
  case $answer in error*) return 1 ;; esac
}

# Clicks the middle of a control of the window with a real pointer event once it is enabled (at
# most 30 s: controls wait for the helper's first status, which a loaded machine delays) and the
# page has drawn every state sent to it (at most 120 s). A page that has read a state but not yet
# drawn it still shows what came before: the control disabled, or a dialog already answered whose
# backdrop takes the click, and the click is lost.
click() {
  rest_on "$1"
  xdotool click 1
}

# Moves the pointer to the middle of a control of the window, as click does before it clicks.
rest_on() {
  local started
  started=$(date +%s)
  while :; do
    ask "control $1"
    read -r _ _ x y w h enabled visible caught_up <<<"$answer"
    [ "$enabled" = 1 ] && [ "$caught_up" = 1 ] && break
    [ "$enabled" = 1 ] || [ "$(date +%s)" -lt $((started + 30)) ] || break
    [ "$(date +%s)" -lt $((started + 120)) ] || fail "the page had not drawn the window's state in 120 s (to click $1)"
    sleep 0.2
  done
  [ "$visible" = 1 ] || fail "$1 is hidden"
  [ "$enabled" = 1 ] || fail "$1 is disabled"
  point_at $((x + w / 2)) $((y + h / 2))
}

# Moves the pointer to X Y and waits until it is there. xdotool's --sync waits for the pointer to
# move, and one already at the spot never does: it would wait out xdotool's own 15 s, hiding a
# stall of the window shorter than that from the check.
point_at() {
  local at
  at=$(xdotool getmouselocation --shell | awk -F= '$1 == "X" || $1 == "Y" {printf "%s ", $2}')
  [ "$at" = "$1 $2 " ] || xdotool mousemove --sync "$1" "$2"
}

# A run's failure: what the window showed then (once: asking may itself fail) and the test host's
# last lines, from the sourcing script's $work, $picture and $host_pid. Exits.
window_failing=
window_fail() {
  local label=$1
  shift
  echo "$label: FAILED: $*" >&2
  if [ -z "$window_failing" ] && [ -n "${host_pid:-}" ] && kill -0 "$host_pid" 2>/dev/null; then
    window_failing=1
    mkdir -p "$(dirname "$picture")"
    ask "picture \"${picture%.png}-failed.png\"" 2>/dev/null && echo "$label: the window then: ${picture%.png}-failed.png" >&2
  fi
  if [ -s "$work/host.log" ]; then
    echo "--- test host (last lines) ---" >&2
    grep -v 'X error' "$work/host.log" | tail -n 20 >&2 || true
  fi
  exit 1
}

# Everything per-user stays in the run's folder ($work/home). The window checks for updates on
# opening: it reads the release manifest from loopback, where nothing answers, never from the
# product's service.
window_private_home() {
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state
  export XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share
  export PELMO_OBJECT_CACHE_DIR=$work/home/objects PELMO_OBJECT_LIBRARY_DIR=$work/home/library
  export PELMO_HELPER_LOG=$work/home/helper.log
  export PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL=https://127.0.0.1:9/releases/latest-macos-arm64.json
}

# Asks the test host ($host_pid, the coprocess HOST) to quit and waits for it (3 s at most), and
# ends it only if it still runs then. Once it has ended, its process id is free, and on a busy
# machine another process (another test's) soon takes it: a signal sent to it later ends a
# stranger.
end_host() {
  [ -n "${host_pid:-}" ] && kill -0 "$host_pid" 2>/dev/null || return 0
  echo quit >&"${HOST[1]}" 2>/dev/null || true
  local _
  for _ in $(seq 1 15); do kill -0 "$host_pid" 2>/dev/null || return 0; sleep 0.2; done
  kill "$host_pid" 2>/dev/null || true
}

# Ends the run: the test host asked to quit (then killed), the window manager if one was started,
# and the run's folder; from the sourcing script's $host_pid, $manager_pid and $work.
window_cleanup() {
  end_host
  if [ -n "${manager_pid:-}" ]; then kill "$manager_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# Starts openbox on the display and waits until it manages it; its process id in $manager_pid.
# Its own words go to $work/openbox.log: when it ends before it manages the display, or does not
# manage it in time, the failure quotes them.
window_start_openbox() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  manager_pid=$!
  local managed=
  for _ in $(seq 1 300); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      managed=1
      break
    fi
    kill -0 "$manager_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$managed" ]; then
    local state=running
    kill -0 "$manager_pid" 2>/dev/null || state=ended
    fail "openbox did not start ($state, display $DISPLAY): $(tail -c 2000 "$work/openbox.log" | tr '\n' ' ')"
  fi
}

# The set-up every window script shares, run once the script has read its arguments (into $build
# at least): the build's programs ($host, $tamsel, $make_project, $bundle) and the named commands
# checked, the run's folder ($work) with its private home, a fail and a step that name the run
# (LABEL), and the cleanup at exit. Usage: window_setup LABEL [COMMAND...]
window_setup() {
  window_label=$1
  shift
  host=$build/plugin/testhost/pelmo_test_host
  tamsel=$build/cmd/tamsel/tamsel
  make_project=$build/tools/make_project
  bundle=$(find "$build/plugin/Pelmo_artefacts" -maxdepth 3 -type d -name Pelmo.vst3 2>/dev/null | head -n 1 || true)
  local tool missing=()
  for tool in "$host" "$tamsel" "$make_project"; do [ -e "$tool" ] || missing+=("$tool"); done
  [ -n "$bundle" ] || missing+=("$build/plugin/Pelmo_artefacts/.../Pelmo.vst3")
  for tool in "$@"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$window_label: missing ${missing[*]} (build the plug-in, the test host, tamsel and make_project; scripts/install-deps.sh)" >&2
    exit 1
  fi
  started=$(date +%s)
  work=$(mktemp -d)
  host_pid=
  manager_pid=
  trap window_cleanup EXIT
  fail() { window_fail "$window_label" "$@"; }
  step() { echo "$window_label: [$(($(date +%s) - started)) s] $*"; }
  window_private_home
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:handle_segv=0 Malloc=1
  mkdir -p "$HOME"
}
