#!/usr/bin/env bash
# The cloud from the plug-in's window, end to end: the test host opens the built Pelmo.vst3 on a
# generated project under Xvfb, the module starts the bundled helper, which signs in to the fake
# cloud service (plain http on loopback) with a credential in a private Secret Service and
# stores objects in s3rver. Real X clicks open the window's controls; the window's menus and
# dialogs are answered as its page answers them. Steps:
#   1. create a remote project from the remote project menu; its first sync runs with the
#      progress and ends synced; the fake service saw completeSync;
#   2. the remote project menu lists and ticks it (picture);
#   3. a new snapshot syncs from the sync menu.
# Exit status 0 only when every step held; 77 (skipped) when a tool is missing.
#
# Usage: bash scripts/editor-cloud-e2e.sh BUILD [PICTURES]
#   BUILD     a build folder with tests that is not Release (the test host's entry points)
#   PICTURES  where the PNGs go (default BUILD/plugin/web/cloud-e2e)
# PELMO_E2E_TIMEOUT bounds the whole run in seconds (default 300).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-cloud-e2e.sh BUILD [PICTURES]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
pictures=${2:-$build/plugin/web/cloud-e2e}
case $pictures in /*) ;; *) pictures=$PWD/$pictures ;; esac
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Its own Xvfb, its own session bus (for the Secret Service) and a time-out around everything.
if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  for tool in xvfb-run xdotool dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "editor-cloud-e2e: SKIPPED: $tool is missing"; exit 77; }
  done
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-300}" \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build" "$pictures"
fi

host=$build/plugin/testhost/pelmo_test_host
tamsel=$build/cmd/tamsel/tamsel
make_project=$build/tools/make_project
bundle=$(find "$build/plugin/Pelmo_artefacts" -maxdepth 3 -type d -name Pelmo.vst3 | head -n 1)
for tool in "$host" "$tamsel" "$make_project" "$bundle" "$build/tools/fake_cloud_service/fake_cloud_service"; do
  if [ -z "$tool" ] || [ ! -e "$tool" ]; then
    echo "editor-cloud-e2e: missing ${tool:-the bundle} (build the plug-in, the test host, tamsel, make_project and fake_cloud_service)" >&2
    exit 1
  fi
done

started=$(date +%s)
work=$(mktemp -d)
# shellcheck source=scripts/cloud-helper-session.sh
source "$scripts/cloud-helper-session.sh"
why=$(cloud_session_tools) || { echo "editor-cloud-e2e: SKIPPED: $why"; exit 77; }

host_pid=
close_window() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    echo quit >&"${HOST[1]}" 2>/dev/null || true
    for _ in $(seq 1 30); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  host_pid=
}
cleanup() {
  close_window
  cloud_session_stop
  rm -rf "$work"
}
trap cleanup EXIT

failing=
fail() {
  echo "editor-cloud-e2e: FAILED: $*" >&2
  if [ -z "$failing" ] && [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    failing=1
    mkdir -p "$pictures"
    ask "picture \"$pictures/failed.png\"" 2>/dev/null && echo "editor-cloud-e2e: the window then: $pictures/failed.png" >&2
  fi
  for log in host.log helper.log service.log; do
    if [ -s "$work/$log" ]; then
      echo "--- $log (last lines) ---" >&2
      grep -v 'X error' "$work/$log" | tail -n 15 >&2 || true
    fi
  done
  exit 1
}
step() { echo "editor-cloud-e2e: [$(($(date +%s) - started)) s] $*"; }

cloud_session_start 1048576
export PELMO_HELPER_LOG=$work/helper.log
# The window reads the release manifest from loopback, where nothing answers.
export PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL=https://127.0.0.1:9/releases/latest-macos-arm64.json
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:handle_segv=0 Malloc=1
step "s3rver, the fake cloud service ($PELMO_APP_URL) and the account credential are ready"

song="$work/Cloud Song Project"
"$make_project" --sets 1 --files 4 --bytes 400000 "$song" >/dev/null
"$tamsel" checkpoint -m "First take" "$song" >/dev/null
step "project with one checkpoint: $song"

# The window on FOLDER, with the command channel HOST.
open_window() {
  coproc HOST { exec "$host" "$bundle" window "$1" 2>>"$work/host.log"; }
  host_pid=$HOST_PID
  ask "wait-ready 120" 150
  [ "${answer%% *}" = ready ] || fail "the window did not get ready: $answer"
}

# shellcheck source=scripts/editor-window-driver.sh
source "$scripts/editor-window-driver.sh"

# Waits until the window shows TEXT anywhere (a control, the flash, an overlay).
await() { ask "wait-text \"$1\" ${2:-60}" $((${2:-60} + 10)); }

# The value of a Python expression over the window's probe `p` (its web state is p["state"]).
probe_value() {
  ask probe
  python3 -c 'import json, sys; p = json.loads(sys.argv[2]); print(eval(sys.argv[1]))' "$1" "$answer"
}

# Waits until the expression over the probe prints True.
await_probe() {
  local deadline=$(($(date +%s) + $2))
  until [ "$(probe_value "$1")" = True ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "$3"
    sleep 0.3
  done
}
flash_text() { probe_value 'p["state"]["controls"]["flash"]["text"]'; }

open_window "$song"
await_probe 'p["state"]["account"]["state"] == "connected" and p["state"]["controls"]["remote-project"]["enabled"]' 90 \
  "the account never connected in the window"
step "the window is ready and the account connected"

# 1. Create from the remote project menu; the first sync follows.
click remote-project
await "Create new remote project..."
ask "answer 1"
await "Create remote project"
ask 'answer 1 {"projectName":"E2E Cloud Song"}'
step "asked for a remote project named \"E2E Cloud Song\" (flash: ${answer#answered })"
mkdir -p "$pictures"
progress_shot=
seen=
deadline=$(($(date +%s) + 120))
while :; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "the first sync never ended in the window (flashes seen:$seen)"
  text=$(flash_text)
  case "$seen" in *"| $text"*) ;; *) seen="$seen | $text" ;; esac
  case $text in Could*|*failed*|*"couldn't"*) fail "the first sync failed: $text" ;; esac
  if [ -z "$progress_shot" ] && [ "$(probe_value 'p["state"]["cloudProgress"]["transfer"]')" = True ]; then
    ask "picture \"$pictures/progress.png\""
    progress_shot=1
    step "progress shown: $text, $(probe_value 'p["state"]["cloudProgress"]["remainingTime"]') (picture: $pictures/progress.png)"
  fi
  # The success flash lasts 5 s; the state stays.
  [ "$(probe_value 'p["state"]["cloudState"]')" = synced ] && break
  sleep 0.2
done
grep -q '"completeSync"' "$work/actions.log" || fail "the fake service saw no completeSync"
step "first sync done, state synced (flashes seen:$seen); the service completed the upload"

# 2. The menu lists the project and ticks it.
click remote-project
await "E2E Cloud Song"
ask "picture \"$pictures/remote-menu.png\""
ask "answer 0"
step "the remote project menu lists it (picture: $pictures/remote-menu.png)"

# 3. A new snapshot syncs from the sync menu.
"$make_project" --sets 1 --files 4 --bytes 400000 --edit "$song" >/dev/null
"$tamsel" checkpoint -m "Second take" "$song" >/dev/null
await_probe 'p["state"]["cloudState"] == "local_ahead"' 60 "the window never saw the new snapshot ahead of the cloud"
click sync-menu
await "Publish local snapshots as alternate..."
ask "answer 1"
await_probe 'p["state"]["cloudState"] == "synced"' 120 "the second snapshot never synced (flash: $(flash_text))"
step "the second snapshot synced from the sync menu"
close_window

echo "editor-cloud-e2e: passed in $(($(date +%s) - started)) s"
