#!/usr/bin/env bash
# The plug-in end to end, in its own window: the test host loads the built Pelmo.vst3 on a
# generated project (under Xvfb), the module starts the bundled helper, the page loads in the
# plug-in's web view and announces itself; then real X input events (xdotool) type a note into
# the page and click "Save snapshot", `tamsel history` must list the new checkpoint with that
# note, and a click on the history control must bring it into the window's list. A picture of
# the window is written at the end. Exit status 0 only when every step held; 77 (skipped) when
# the build's window holds no web view.
#
# Usage: bash scripts/editor-e2e.sh BUILD [PICTURE]
#   BUILD    a build folder with tests that is not Release (it needs the test host's entry points)
#   PICTURE  where the PNG of the window goes (default BUILD/plugin/web/window-e2e.png)
# PELMO_E2E_TIMEOUT bounds the whole run in seconds (default 180).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-e2e.sh BUILD [PICTURE]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
picture=${2:-$build/plugin/web/window-e2e.png}
case $picture in /*) ;; *) picture=$PWD/$picture ;; esac

# One Xvfb of its own (xvfb-run -a picks a free display and waits for the server), and a time-out
# around everything.
if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-180}" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$build" "$picture"
fi

host=$build/plugin/testhost/pelmo_test_host
tamsel=$build/cmd/tamsel/tamsel
make_project=$build/tools/make_project
bundle=$(find "$build/plugin/Pelmo_artefacts" -maxdepth 3 -type d -name Pelmo.vst3 | head -n 1)
for tool in "$host" "$tamsel" "$make_project" "$bundle" "$(command -v xdotool || true)"; do
  if [ -z "$tool" ] || [ ! -e "$tool" ]; then
    echo "editor-e2e: missing ${tool:-xdotool} (build the plug-in, the test host, tamsel and make_project; install xdotool)" >&2
    exit 1
  fi
done

started=$(date +%s)
work=$(mktemp -d)
host_pid=
cleanup() {
  end_host
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/editor-window-driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/editor-window-driver.sh"
fail() { window_fail editor-e2e "$@"; }
step() { echo "editor-e2e: [$(($(date +%s) - started)) s] $*"; }

window_private_home
# The web view's child needs Malloc=1 (WebKit's own allocator can deadlock in a forked child) and
# leaves SEGVs to the system.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:handle_segv=0 Malloc=1
mkdir -p "$HOME"

project="$work/E2E Song Project"
note="Bass line tightened $$"
"$make_project" --sets 1 --files 3 --bytes 30000 "$project" >/dev/null
"$tamsel" checkpoint -m "First idea" "$project" >/dev/null
"$make_project" --sets 1 --files 3 --bytes 30000 --edit "$project" >/dev/null
step "project with one checkpoint and unsaved changes: $project"

coproc HOST { exec "$host" "$bundle" window "$project" 2>"$work/host.log"; }
host_pid=$HOST_PID


ask "wait-ready 120" 150
if [ "${answer%% *}" = no-page ]; then
  echo "editor-e2e: SKIPPED: this build's plug-in window has no web view"
  exit 77
fi
step "the page announced itself and the helper answers (${answer#ready } ms after the window opened)"

# A loaded machine can drop the first keys while the page's field is still taking focus: the
# field is emptied and typed into again, at most three times.
for attempt in 1 2 3; do
  click snapshot-note
  sleep 0.5
  xdotool type --delay 30 "$note"
  echo "wait-text \"$note\" 10" >&"${HOST[1]}"
  IFS= read -r -t 20 answer <&"${HOST[0]}" || fail "no answer from the test host to wait-text"
  [ "$answer" = found ] && break
  [ "$attempt" -lt 3 ] || fail "the typed note never reached the window: $answer"
  step "the note did not arrive whole (attempt $attempt); typing it again"
  ask 'page-action {"action":"note","text":""}'
done
step "typed the note into the page: \"$note\""

click save-snapshot
step "clicked Save snapshot"
deadline=$(($(date +%s) + 60))
until "$tamsel" history "$project" 2>/dev/null | grep -qF "$note"; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "no checkpoint with the note after 60 s: $("$tamsel" history "$project" 2>&1)"
  sleep 0.5
done
checkpoints=$("$tamsel" history "$project" | grep -c . || true)
step "tamsel history lists the new checkpoint ($checkpoints lines)"

click history
ask "wait-list \"$note\" 30" 40
step "the window's history list shows it"

mkdir -p "$(dirname "$picture")"
ask "picture \"$picture\""
echo quit >&"${HOST[1]}"
wait "$host_pid" || true
host_pid=
step "picture of the window: $picture"
echo "editor-e2e: passed in $(($(date +%s) - started)) s"
