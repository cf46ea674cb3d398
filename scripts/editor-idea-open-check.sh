#!/usr/bin/env bash
# "Open idea" in one of two plug-in windows on one project, in the test host on a generated
# project against the real helper, whose opener only logs what it would open: nothing ever
# confirms the open, as when the DAW does not open the idea's set.
#   1. While the open's handoff is fresh, both windows ask for their ideas again (as an idea made
#      elsewhere makes them do), which the helper then answers from the folder being opened: both
#      windows stay on their project.
#   2. The window that asked is closed right after the click, before the helper answers: the
#      handoff is gone by its deadline all the same.
# The last instance removed (the host quitting) is not checked here: the test host stops the
# helper it started when it quits, which a DAW closing a set does not do.
# Exit status 0 only when every step held; 77 (skipped) when the build's window holds no web view.
#
# Usage: bash scripts/editor-idea-open-check.sh BUILD
# PELMO_E2E_TIMEOUT bounds the whole run in seconds (default 300).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-idea-open-check.sh BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
picture=$build/plugin/web/window-idea-open.png

if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-300}" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$build"
fi

# shellcheck source=scripts/editor-window-driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/editor-window-driver.sh"
window_setup "editor-idea-open-check" python3
# The helper opens nothing: it logs what it would open.
export PELMO_TEST_OPENER_LOG=$work/opened.txt

project="$work/Idea Song Project"
"$make_project" --sets 1 --files 3 --bytes 30000 "$project" >/dev/null
"$tamsel" checkpoint -m "First take" "$project" >/dev/null
"$tamsel" ideas create "$project" "Darker drop" >/dev/null

# From the test host's probe: every window's folder, one line each; or the position (from 1) and
# the id of the idea named $2 in the first window's list.
windows_field() {
  printf '%s' "$answer" | python3 -c '
import json, sys
probe = json.load(sys.stdin)
windows = probe.get("shownWindows") or []
if sys.argv[1] == "folders":
    for window in windows:
        print(window["projectFolder"])
elif sys.argv[1] == "idea":
    ideas = windows[0]["ideas"] if windows else []
    ids = windows[0]["ideaIds"] if windows else []
    for index, name in enumerate(ideas):
        if name == sys.argv[2]:
            print(index + 1, ids[index])
elif sys.argv[1] == "settled":
    print(1 if windows and not any(window["ideasInFlight"] for window in windows) else 0)
' "$@"
}

handoff_file() { find "$HOME" -name ableton-open-handoff.json 2>/dev/null | head -n 1; }

# The handoff's deadline in seconds since 1970: 15 s after the helper wrote it (0 once it is gone).
handoff_deadline() {
  python3 -c '
import os, sys
try:
    print(os.path.getmtime(sys.argv[1]) + 15)
except FileNotFoundError:
    print(0)
' "$1"
}

# "Open idea" for Darker drop in the first window, as the page answers the offer.
open_idea() {
  ask probe
  read -r position id <<<"$(windows_field idea "Darker drop")"
  [ -n "${id:-}" ] || fail "the window does not list the idea Darker drop"
  ask "page-action {\"action\":\"idea\",\"id\":$position,\"ideaId\":\"$id\"}"
  ask "wait-text \"Close this project and open\" 15" 20
  ask "answer 1"
}

# Waits until the helper has written the open's handoff (at most 30 s): its path in $handoff and
# its deadline in $deadline.
wait_for_handoff() {
  local until=$(($(date +%s) + 30)) file=
  until file=$(handoff_file) && [ -n "$file" ]; do
    [ "$(date +%s)" -lt "$until" ] || fail "the helper never wrote the open's handoff"
    sleep 0.05
  done
  handoff=$file
  deadline=$(handoff_deadline "$handoff")
}

# The handoff must be gone by its deadline (two seconds of slack for a loaded machine's wake-ups).
# The time is read before the file is looked at, so a slow look cannot fail the check.
expect_handoff_gone_by_deadline() {
  local late
  while :; do
    late=$(python3 -c 'import sys, time; print(1 if time.time() > float(sys.argv[1]) + 2 else 0)' "$deadline")
    [ -e "$handoff" ] || break
    [ "$late" = 0 ] || fail "$1: the handoff is still there after its deadline"
    sleep 0.1
  done
}

coproc HOST { exec "$host" "$bundle" window "$project" 2>"$work/host.log"; }
host_pid=$HOST_PID

ask "wait-ready 120" 150
if [ "${answer%% *}" = no-page ]; then
  echo "editor-idea-open-check: SKIPPED: this build's plug-in window has no web view"
  exit 77
fi
step "the first window shows its page"
ask "other-window 120" 150
step "the second instance's window shows its page too"

# 1. The open, then both windows' idea lists asked for again while its handoff is fresh.
open_idea
wait_for_handoff
# Both windows ask for their ideas again, as an idea made elsewhere (`tamsel ideas create`) makes
# them do at their next status (seconds later on a loaded machine, when the handoff may have
# ended); the helper answers them from the folder being opened.
ask "refresh-ideas"
until=$(($(date +%s) + 30))
while :; do
  ask probe
  [ "$(windows_field settled)" = 1 ] && break
  [ "$(date +%s)" -lt "$until" ] || fail "the windows never had their ideas answered"
  sleep 0.1
done
[ -e "$handoff" ] || fail "the windows had their ideas answered only once the handoff had ended: nothing was checked"
while IFS= read -r folder; do
  [ "$folder" = "$project" ] || fail "a window moved to \"$folder\" for an open another window asked for"
done <<<"$(windows_field folders)"
step "both windows had their ideas answered while the handoff was fresh and stayed on their project"
expect_handoff_gone_by_deadline "the open nothing confirmed"
step "the handoff was gone by its deadline"
ask "wait-text \"Could not confirm that Darker drop opened.\" 30" 40
ask "answer 0"

# 2. The window that asked closed right after the click, before the helper's answer.
grep -c '^document ' "$work/opened.txt" >/dev/null || fail "the helper was not asked to open the idea's set"
open_idea
ask "reopen"
wait_for_handoff
expect_handoff_gone_by_deadline "the window closed at once"
ask "wait-ready 120" 150
ask probe
while IFS= read -r folder; do
  [ "$folder" = "$project" ] || fail "a window moved to \"$folder\" after its open went unconfirmed"
done <<<"$(windows_field folders)"
step "the window closed at once: the handoff was gone by its deadline, no window moved"

mkdir -p "$(dirname "$picture")"
ask "picture \"$picture\""
opens=$(grep -c '^document ' "$work/opened.txt")
[ "$opens" = 2 ] || fail "the helper was asked to open $opens sets, not 2"
