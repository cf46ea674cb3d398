#!/usr/bin/env bash
# The cloud from the plug-in's window, end to end: the test host opens the built Pelmo.vst3 on a
# generated project under Xvfb, the module starts the bundled helper, which signs in to the fake
# cloud service (plain http on loopback) with a credential in a private Secret Service and
# stores objects in s3rver, behind a throttling proxy of ours (scripts/throttle-proxy.py) that
# slows uploads down when a step must catch one in the middle. Real X clicks open the window's
# controls; the window's menus, dialogs, flash toast and folder choosers are answered as its page
# (or the producer) answers them. A second computer is a window with a per-user folder of its own.
#   1. create a remote project from the remote project menu; its first sync ends synced and the
#      fake service saw completeSync;
#   2. the remote project menu lists it (picture remote-menu.png);
#   3. a new snapshot syncs from the sync menu;
#   4. the second computer opens the project from the remote project menu into a folder it
#      chooses; both folders hold the same files;
#   5. the first folder is edited, saved from the window and synced; the second computer's window
#      shows the cloud snapshots ready; a local snapshot there makes both sides change, so "Get
#      latest here" asks first; overwriting brings the cloud latest in and keeps the local
#      snapshots as a backup idea; both folders hold the same files again;
#   6. a slow sync (picture progress.png, with the remaining time) is cancelled from the flash:
#      "Sync canceled. Nothing was published." and no completeSync at the service;
#   7. the local snapshots are published as an alternate idea from the sync menu; the idea is in
#      the window's ideas and at the service;
#   8. the helper is killed (SIGKILL, by its pid) during an upload: the window shows the amber
#      message, the module starts the helper again, the window tracks the cloud state again and
#      the next sync finishes the upload;
#   9. the first folder goes back to main (step 7 left it on the idea it published); both
#      computers save after a sync (the first folder then synced, the second with the
#      cloud latest of step 5): every choice of the question works and loses nothing: "Cancel"
#      changes nothing; "Open in another folder" brings the cloud latest into a new folder (the
#      window follows it) and leaves this one on its own line; "Publish local as alternate"
#      publishes the local snapshots as an idea while the cloud's main keeps the first computer's.
#      It runs last: the first folder lacks that idea from then on, so by the cloud state rule a
#      new snapshot there reads diverged, not ahead of the cloud.
# Every step prints a PASS line with its time, or a FAILED line; exit status 0 only when every
# step held; 77 (skipped) when a tool is missing.
#
# Usage: bash scripts/editor-cloud-e2e.sh BUILD [PICTURES]
#   BUILD     a build folder with tests that is not Release (the test host's entry points)
#   PICTURES  where the PNGs go (default BUILD/plugin/web/cloud-e2e)
# Every wait is for a condition (a state of the window, a file, a process), however long a busy
# machine takes to reach it: PELMO_E2E_TIMEOUT alone bounds the run, in seconds (default 1800;
# CTest gives one under its own time-out), and a run it ends fails naming the condition it was
# waiting for and what the window last showed. PELMO_E2E_STEPS lists the
# steps to run (default all nine; they run in the order 1 to 9 whatever the list's order; 1
# always runs, 5 and 9 need 4 and 7 needs 6);
# PELMO_E2E_KEEP=1 keeps the work folder.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-cloud-e2e.sh BUILD [PICTURES]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
pictures=${2:-$build/plugin/web/cloud-e2e}
case $pictures in /*) ;; *) pictures=$PWD/$pictures ;; esac
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/missing-tool.sh
source "$scripts/missing-tool.sh"
# shellcheck source=scripts/editor-window-driver.sh
source "$scripts/editor-window-driver.sh"

# Its own Xvfb, its own session bus (for the Secret Service) and a time-out around everything.
if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  for tool in xvfb-run xdotool dbus-run-session; do
    command -v "$tool" >/dev/null || skip_without_tool "editor-cloud-e2e: $tool is missing"
  done
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-1800}" \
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
why=$(cloud_session_tools) || skip_without_tool "editor-cloud-e2e: $why"

host_pid=
close_window() {
  end_host
  [ -z "$host_pid" ] || wait "$host_pid" 2>/dev/null || true
  host_pid=
}
cleanup() {
  close_window
  cloud_session_stop
  if [ -n "${PELMO_E2E_KEEP:-}" ]; then echo "editor-cloud-e2e: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failing=
current_step=0
fail() {
  echo "editor-cloud-e2e: FAILED step $current_step: $*" >&2
  if [ -z "$failing" ] && [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    failing=1
    mkdir -p "$pictures"
    ask "picture \"$pictures/failed.png\"" 2>/dev/null && echo "editor-cloud-e2e: the window then: $pictures/failed.png" >&2
  fi
  for log in host.log helper.log helper2.log service.log; do
    if [ -s "$work/$log" ]; then
      echo "--- $log (last lines) ---" >&2
      grep -v 'X error' "$work/$log" | tail -n 15 >&2 || true
    fi
  done
  exit 1
}
step() { echo "editor-cloud-e2e: [$(($(date +%s) - started)) s] $*"; }
# What the run waits for now, and the window's last probe (a file: probes run in subshells): a run
# that the time-out ends says both.
awaiting=
timed_out() {
  local seen=
  [ ! -s "$work/last-probe.json" ] || seen=$(python3 -c 'import json, sys
p = json.load(open(sys.argv[1]))
s = p.get("state", {})
o = s.get("overlay")
shown = "%s \"%s\" %s" % (o.get("kind"), o.get("title", ""), [i.get("text") for i in o.get("items", [])]) if isinstance(o, dict) else "none"
print("state %s, overlay: %s, helper online: %s, clicks received: %s, flags: %s, flash: %s" % (s.get("cloudState"),
      shown, p.get("helperOnline"), p.get("clicksReceived"), json.dumps(p.get("flags")),
      s.get("controls", {}).get("flash", {}).get("text")))' "$work/last-probe.json" 2>/dev/null)
  host_pid=
  fail "the run's time-out (PELMO_E2E_TIMEOUT) came while waiting: ${awaiting:-for nothing}${seen:+ (the window last showed $seen)}"
}
trap timed_out TERM
summary=
# Starts step N (true) when it is one of the steps to run.
begin_step() {
  case " 1 ${PELMO_E2E_STEPS:-1 2 3 4 5 6 7 8 9} " in *" $1 "*) ;; *) return 1 ;; esac
  current_step=$1
  step_started=$(date +%s)
  step "step $1: $2"
}
# Prints the step's PASS line.
pass() {
  local line
  line="step $current_step passed in $(($(date +%s) - step_started)) s: $1"
  echo "editor-cloud-e2e: PASS $line"
  summary="$summary
  $line"
}

# Uploads go at full speed until a step writes a rate (bytes a second) into this file.
export CLOUD_SESSION_THROTTLE=$work/upload-rate
cloud_session_start 1048576
export PELMO_HELPER_LOG=$work/helper.log
# The helpers open no document in a DAW: what they would open goes to this log.
export PELMO_TEST_OPENER_LOG=$work/opener.log
# One object at a time: a slow upload then reports progress every object, steadily enough for the
# remaining time.
export PELMO_CLOUD_UPLOAD_CONCURRENCY=1
# The window reads the release manifest from loopback, where nothing answers.
export PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL=https://127.0.0.1:9/releases/latest-macos-arm64.json
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:handle_segv=0 Malloc=1
step "s3rver, the fake cloud service ($PELMO_APP_URL) and the account credential are ready"

song="$work/Cloud Song Project"
"$make_project" --sets 1 --files 4 --bytes 400000 "$song" >/dev/null
"$tamsel" checkpoint -m "First take" "$song" >/dev/null
step "project with one checkpoint: $song"

# The window on FOLDER ("" for none), with the command channel HOST; the host, and the helper
# its module starts, run with the environment assignments that follow (the second computer's).
open_window() {
  local folder=$1
  shift
  coproc HOST { exec env "$@" "$host" "$bundle" window "$folder" 2>>"$work/host.log"; }
  host_pid=$HOST_PID
  awaiting="the window's page and helper (wait-ready)"
  until try_ask "wait-ready 60" 90; do :; done
  [ "${answer%% *}" = ready ] || fail "the window did not get ready: $answer"
}

# Makes the window named KEY (on FOLDER, with the environment assignments that follow) the open
# one, closing another first, and waits until its account is connected.
open_key=
window_on() {
  [ "$open_key" = "$1" ] && [ -n "$host_pid" ] && return 0
  close_window
  open_window "${@:2}"
  open_key=$1
  await_connected
}

# The second computer: the same account, its own per-user folder, caches and helper log.
second=$work/second
mkdir -p "$second/home" "$second/parent"
second_computer=(HOME="$second/home" XDG_CONFIG_HOME="$second/config" XDG_CACHE_HOME="$second/cache"
  XDG_STATE_HOME="$second/state" XDG_DATA_HOME="$second/data" PELMO_OBJECT_CACHE_DIR="$second/object-cache"
  PELMO_OBJECT_LIBRARY_DIR="$second/library" PELMO_HELPER_LOG="$work/helper2.log")


# Waits until the window shows TEXT anywhere (a control, the flash, an overlay). The test host
# looks every 200 ms, so a flash that lasts seconds is seen however slow the probes are.
await() {
  awaiting="the window showing \"$1\""
  until try_ask "wait-text \"$1\" 30" 40; do :; done
}

# The value of a Python expression over the window's probe `p` (its web state is p["state"]).
probe_value() {
  ask probe
  printf '%s' "$answer" >"$work/last-probe.json"
  python3 -c 'import json, sys; p = json.loads(sys.argv[2]); print(eval(sys.argv[1]))' "$1" "$answer"
}

# Waits until the expression over the probe prints True; the message says what a time-out of the
# run found missing. (A probe and its Python take seconds on a busy machine.)
await_probe() {
  awaiting=$2
  until [ "$(probe_value "$1")" = True ]; do sleep 0.3; done
}
flash_text() { probe_value 'p["state"]["controls"]["flash"]["text"]'; }

# Waits until the window's account is connected and its remote-project button can be used.
await_connected() {
  await_probe 'p["state"]["account"]["state"] == "connected" and p["state"]["controls"]["remote-project"]["enabled"]' \
    "the account connected in the window"
}
# The probe's test that the window's open menu or dialog holds TEXT (its page draws it from the
# overlay), and the wait for it.
overlay_shows() { echo "isinstance(p['state']['overlay'], dict) and '$1' in json.dumps(p['state']['overlay'])"; }
await_overlay() { await_probe "$(overlay_shows "$1")" "a menu or dialog with \"$1\" in the window"; }
# The id of the open menu's item labelled TEXT.
menu_item() { probe_value "[i['id'] for i in p['state']['overlay'].get('items', []) if i.get('text') == '$1'][0]"; }
cloud_state() { probe_value 'p["state"]["cloudState"]'; }
# Waits for one of the states (comma-separated); the message says what it waits for.
await_state() { await_probe "p['state']['cloudState'] in '$1'.split(',')" "$2 (state $1)"; }
# Both folders hold the same files, the store folder and the project's snapshot library aside.
# A snapshot keeps a set in its portable form (the generator's absolute sample paths emptied),
# which is what another folder gets: sets are compared in that form.
portable_set() { gzip -dc "$1" | sed 's|<Path Value="/[^"]*" />|<Path Value="" />|'; }
same_files() {
  diff -r -x .tamsel -x pelmo -x '*.als' "$1" "$2" >"$work/diff.txt" 2>&1 || fail "$3: $(head -n 5 "$work/diff.txt")"
  local set
  for set in "$1"/*.als; do
    cmp -s <(portable_set "$set") <(portable_set "$2/${set##*/}") || fail "$3: ${set##*/} differs"
  done
}
# FILES new files of BYTES random bytes each in the project (NAME 1.wav, ...), and a checkpoint of
# them with NAME as its note. Many objects, so a slow upload reports progress as each one lands.
add_take() {
  local n
  for n in $(seq 1 "$3"); do head -c "$4" /dev/urandom >"$1/Samples/$2 $n.wav"; done
  "$tamsel" checkpoint -m "$2" "$1" >/dev/null
}
# Writes the note as the page sends it (real typing is editor-e2e.sh's check) and saves a snapshot
# with it from the window.
save_from_window() {
  ask "page-action {\"action\":\"note\",\"text\":\"$1\"}"
  await "$1"
  click save-snapshot
  await "Saved snapshot"
}
# Opens the menu of the control BUTTON that holds TEXT (open_menu) and picks its item TEXT
# (choose_from_menu). The click is made once the window has the control enabled and its page has
# drawn that state (click), and the window shows the menu once its list has loaded, which takes as
# long as the machine makes it: the menu is waited for. A second click meanwhile would land on the
# open menu's backdrop and shut it. But the window takes or refuses a click in one go: one that
# reached it and opened nothing, with no project list loading for a menu, was refused (the control
# went disabled in between, as while the helper reads offline after a late health check on a loaded
# machine), and is made again, as a producer would. A menu offers its items as they were when it
# opened, and the window ignores a pick of a greyed item: a window whose last project status still
# shows a take from before its snapshot (the next status poll clears it) offers "Sync snapshots"
# greyed. Such a menu is shut and, once it is gone, opened again, as a producer would, until it
# offers the item. The menu stays shut while the window checks the cloud state (as after a save):
# callers wait for the state the item needs first.
open_menu() {
  local clicks refused
  while :; do
    clicks=$(probe_value 'p["clicksReceived"]')
    click "$1"
    refused="p['clicksReceived'] > $clicks and not isinstance(p['state']['overlay'], dict) and not p['flags']['cloudProjectRequestInFlight']"
    await_probe "$(overlay_shows "$2") or ($refused)" "the menu with \"$2\" that a click on $1 opens"
    [ "$(probe_value "$refused")" = True ] || return 0
    step "the window refused the click on $1 (state $(cloud_state), helper online $(probe_value 'p["helperOnline"]')): clicked again"
  done
}
choose_from_menu() {
  while :; do
    open_menu "$1" "$2"
    [ "$(probe_value "[i['enabled'] for i in p['state']['overlay']['items'] if i.get('text') == '$2'][0]")" = True ] && break
    step "the menu offered \"$2\" greyed (state $(cloud_state), $(probe_value 'p["flags"]')): opened again"
    ask "answer 0"
    await_probe 'not isinstance(p["state"]["overlay"], dict)' "the greyed menu of $1 to close"
  done
  ask "answer $(menu_item "$2")"
}
# Syncs from the sync menu until the state is synced.
sync_from_menu() {
  await_state local_ahead,sync_incomplete "a saved snapshot ahead of the cloud"
  choose_from_menu sync-menu "Sync snapshots"
  await_state synced "the sync from the sync menu to end synced"
}
completions() { grep -c '"completeSync"' "$work/actions.log" || true; }
# The notes of every snapshot some idea of FOLDER reaches: its refs' heads and all they descend from.
# Read to the end (grep without -q): a reader that stops early breaks the pipe, and the pipeline fails.
reachable_notes() {
  python3 - "$1/.tamsel" <<'PY'
import json, os, sys
store = sys.argv[1]
refs = os.path.join(store, "refs")
stack = [open(os.path.join(refs, name)).read().strip() for name in os.listdir(refs)
         if os.path.isfile(os.path.join(refs, name))]
seen = set()
while stack:
    checkpoint = stack.pop()
    if not checkpoint or checkpoint in seen:
        continue
    seen.add(checkpoint)
    path = os.path.join(store, "commits", checkpoint.split(":", 1)[-1] + ".json")
    if os.path.isfile(path):
        with open(path) as record:
            c = json.load(record)
        print(c.get("message", ""))
        stack.extend(c.get("parentIds") or [])
PY
}
# The first computer's helper, as its log names it: the module starts it detached, so it is no
# child of the host. A pid whose process has ended (or is another program now) names none.
helper_pid() {
  local pid
  pid=$(sed -n 's/.* pid \([0-9][0-9]*\) listening on .*/\1/p' "$work/helper.log" 2>/dev/null | tail -n 1)
  [ -n "$pid" ] && [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = tamsel ] && echo "$pid"
  return 0
}

window_on first "$song"
step "the window is ready and the account connected"

# 1. Create from the remote project menu; the first sync follows.
if begin_step 1 "create a remote project from the window; its first sync"; then
  choose_from_menu remote-project "Create new remote project..."
  await_overlay "Create remote project"
  ask 'answer 1 {"projectName":"E2E Cloud Song"}'
  step "asked for a remote project named \"E2E Cloud Song\" (flash: ${answer#answered })"
  seen=
  while :; do
    awaiting="the first sync to end in the window (flashes seen:$seen)"
    text=$(flash_text)
    case "$seen" in *"| $text"*) ;; *) seen="$seen | $text" ;; esac
    case $text in Could*|*failed*|*"couldn't"*) fail "the first sync failed: $text" ;; esac
    # The success flash lasts 5 s; the state stays.
    [ "$(cloud_state)" = synced ] && break
    sleep 0.2
  done
  grep -q '"completeSync"' "$work/actions.log" || fail "the fake service saw no completeSync"
  pass "created and synced (flashes seen:$seen); the service completed the upload"
fi

# 2. The menu lists the project and ticks it.
if begin_step 2 "the remote project menu lists the project"; then
  mkdir -p "$pictures"
  open_menu remote-project "E2E Cloud Song"
  ask "picture \"$pictures/remote-menu.png\""
  ask "answer 0"
  pass "listed (picture: $pictures/remote-menu.png)"
fi

# 3. A new snapshot syncs from the sync menu.
if begin_step 3 "a new snapshot syncs from the sync menu"; then
  "$make_project" --sets 1 --files 4 --bytes 400000 --edit "$song" >/dev/null
  "$tamsel" checkpoint -m "Second take" "$song" >/dev/null
  sync_from_menu
  pass "synced"
fi

# 4. The second computer opens it from the remote project menu into a folder it chooses.
if begin_step 4 "the second computer opens the project into another folder"; then
  window_on second-start "" "${second_computer[@]}"
  ask "choose-folder \"$second/parent\""
  choose_from_menu remote-project "E2E Cloud Song"
  step "chose the project (flash: ${answer#answered })"
  awaiting="a project folder opened under $second/parent"
  other=
  until [ -n "$other" ] && [ -n "$(find "$other" -maxdepth 1 -name '*.als' 2>/dev/null)" ] &&
    [ "$(probe_value 'p["state"]["cloudProgress"]["transfer"]')" = False ]; do
    other=$(find "$second/parent" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    sleep 0.3
  done
  text=$(flash_text)
  case $text in "Opening remote project."|"Remote project opened.") ;; *) fail "the open ended with: $text" ;; esac
  same_files "$song" "$other" "the opened folder differs from the first"
  # The DAW is asked a moment after the answer the window shows.
  awaiting="the helper asking the DAW to open $other"
  until grep -qF "$other" "$work/opener.log" 2>/dev/null; do
    sleep 0.2
  done
  pass "opened into $other (flash: $text); diff -r without .tamsel finds no difference"
fi

# 5. An edit saved and synced from the first folder's window; the second folder gets it.
if begin_step 5 "edit, save and sync in the first folder; \"Get latest here\" in the second"; then
  window_on first "$song"
  "$make_project" --sets 1 --files 4 --bytes 400000 --edit "$song" >/dev/null
  head -c 200000 /dev/urandom >"$song/Samples/Third take.wav"
  save_from_window "Third take from the window"
  sync_from_menu
  step "the first folder's edit was saved and synced from its window"
  window_on second "$other" "${second_computer[@]}"
  await_state remote_newer "the second folder's window never showed the cloud snapshots ready"
  step "the second folder's window shows cloud snapshots ready (pull: $(probe_value 'p["state"]["controls"]["pull"]["tooltip"]'))"
  # A local snapshot there as well: getting the latest here must ask first.
  add_take "$other" "Local only take" 1 100000
  await_state diverged "the window never saw both sides changed"
  choose_from_menu pull-menu "Get latest here"
  await_overlay "Local and cloud both changed"
  ask "answer 3"
  step "both sides changed: the window asked first, answered \"Overwrite here\""
  # Done when the transfer has ended with the second folder at the first's latest snapshot (the
  # state may read local_ahead then: the backup idea holds a snapshot the cloud lacks).
  latest=$("$tamsel" history "$song" | head -n 1 | cut -d' ' -f1)
  await_probe 'not p["state"]["cloudProgress"]["transfer"]' "getting the latest here to end"
  awaiting="the second folder reaching the first's latest snapshot $latest"
  until [ "$("$tamsel" history "$other" | head -n 1 | cut -d' ' -f1)" = "$latest" ]; do
    sleep 0.5
  done
  same_files "$song" "$other" "after getting the latest, the second folder differs from the first"
  await_probe 'any("local before pull" in str(i) for i in p["state"]["ideaSelector"]["items"])' \
    "the local snapshots were not kept as a backup idea"
  pass "the window asked first, the cloud latest ($latest) came in and the local snapshots stayed as a backup idea (state $(cloud_state))"
fi

# 6. A slow sync cancelled from the flash.
if begin_step 6 "cancel a slow sync"; then
  window_on first "$song"
  add_take "$song" "Long take" 32 100000
  await_state local_ahead "the window never saw the long take ahead of the cloud"
  before=$(completions)
  echo 80000 >"$CLOUD_SESSION_THROTTLE"
  choose_from_menu sync-menu "Sync snapshots"
  await_probe 'p["state"]["cloudProgress"]["direction"] == "upload" and p["state"]["cloudProgress"]["remainingTime"] != ""' \
    "the slow upload never showed its remaining time"
  ask "picture \"$pictures/progress.png\""
  step "uploading: $(flash_text), $(probe_value 'p["state"]["cloudProgress"]["remainingTime"]') (picture: $pictures/progress.png)"
  # The toast's Cancel is drawn by the page apart from the window's controls: pressed as the
  # page sends it.
  ask 'page-action {"action":"click","id":"flash-copy"}'
  await "Sync canceled. Nothing was published."
  echo >"$CLOUD_SESSION_THROTTLE"
  [ "$(completions)" = "$before" ] || fail "the service completed a sync after the cancel"
  await_state local_ahead "after the cancel the window does not show the snapshot still ahead"
  pass "canceled; the service completed nothing and the snapshot stays ahead of the cloud"
fi

# 7. The local snapshots published as an alternate idea.
if begin_step 7 "publish an alternate idea"; then
  window_on first "$song"
  choose_from_menu sync-menu "Publish local snapshots as alternate..."
  await_overlay "Publish as alternate"
  ask 'answer 1 {"alternateName":"E2E Night Idea"}'
  await "Published E2E Night Idea."
  await_probe 'any("E2E Night Idea" in str(i) for i in p["state"]["ideaSelector"]["items"])' \
    "the published idea is not in the window's ideas"
  grep -q 'E2E Night Idea' "$work/actions.log" || fail "the service never saw the idea \"E2E Night Idea\""
  pass "published; the idea is in the window's ideas and at the service"
fi

# 8. The helper killed during an upload.
if begin_step 8 "kill the helper during an upload"; then
  window_on first "$song"
  add_take "$song" "Take after the kill" 32 100000
  await_state local_ahead "the window never saw the new take ahead of the cloud"
  echo 80000 >"$CLOUD_SESSION_THROTTLE"
  choose_from_menu sync-menu "Sync snapshots"
  await_probe 'p["state"]["cloudProgress"]["direction"] == "upload" and p["state"]["cloudProgress"]["stage"] == "uploading"' \
    "the upload never started"
  killed=$(helper_pid)
  [ -n "$killed" ] || fail "no helper runs under the test host"
  kill -9 "$killed"
  step "killed the helper (pid $killed) while uploading"
  # The lost reply: the window follows the upload through status polls, in amber, while the
  # module starts the helper again.
  await "Checking upload status..."
  amber="Checking upload status..."
  echo >"$CLOUD_SESSION_THROTTLE"
  # The window may not have noticed the kill yet, so "online" alone could still be the old
  # helper's: wait for the new process first.
  awaiting="the module starting a new helper"
  until restarted=$(helper_pid) && [ -n "$restarted" ] && [ "$restarted" != "$killed" ]; do
    sleep 0.3
  done
  await_probe 'p["state"]["helperOnline"]' "the helper never came back"
  # The new helper's status ends the tracking: synced when the upload got through, else a clear
  # failure that keeps the snapshots.
  await_probe 'not p["state"]["cloudProgress"]["transfer"] and p["state"]["cloudState"] in ("synced", "sync_incomplete", "local_ahead")' \
    "the window tracking the cloud state again"
  ended=$(flash_text)
  step "the window showed \"$amber\", the helper came back (pid $restarted), then: state $(cloud_state), \"$ended\""
  [ "$(cloud_state)" = synced ] || sync_from_menu
  resumed=$(grep '"action":"planSync"' "$work/actions.log" | tail -n 1 | sed -n 's/.*"uploadSessionId":"\([^"]*\)".*/\1/p')
  pass "the window showed \"$amber\", tracked the restarted helper (\"$ended\"), and the next sync finished the upload${resumed:+ (resuming session $resumed)}"
fi
# 9. Both sides changed again: every choice of the question, nothing lost.
if begin_step 9 "both sides save after a sync: every choice of the diverged question"; then
  window_on first "$song"
  # Publishing in step 7 left the first folder on the idea it published; the question is about
  # main, the line both computers share, so this folder's next snapshot goes on main again.
  "$tamsel" ideas switch "$song" main >"$work/switch.txt" 2>&1 ||
    fail "the first folder could not go back to main: $(cat "$work/switch.txt")"
  step "the first folder is on main again: $(head -n 1 "$work/switch.txt")"
  add_take "$song" "Cloud side take" 1 100000
  sync_from_menu
  cloud_latest=$("$tamsel" history "$song" | head -n 1 | cut -d' ' -f1)
  window_on second "$other" "${second_computer[@]}"
  add_take "$other" "Laptop side take" 1 100000
  local_latest=$("$tamsel" history "$other" | head -n 1 | cut -d' ' -f1)
  await_state diverged "the second window never saw both sides changed"
  # Asks the question from "Get latest here" and gives answer $1.
  diverged_choice() {
    await_state diverged "the window does not show both sides changed before \"$2\""
    choose_from_menu pull-menu "Get latest here"
    await_overlay "Local and cloud both changed"
    ask "answer $1"
    step "both sides changed: answered \"$2\""
  }

  diverged_choice 0 "Cancel"
  await "Pull cancelled."
  [ "$("$tamsel" history "$other" | head -n 1 | cut -d' ' -f1)" = "$local_latest" ] || fail "a cancelled question moved the folder's line"
  step "\"Cancel\" left the folder at its local snapshot"

  elsewhere="$second/parent/Cloud latest"
  ask "choose-folder \"$elsewhere\""
  diverged_choice 2 "Open in another folder"
  awaiting="the cloud latest arriving in $elsewhere"
  until [ -n "$(find "$elsewhere" -maxdepth 1 -name '*.als' 2>/dev/null)" ] &&
    [ "$(probe_value 'p["state"]["cloudProgress"]["transfer"]')" = False ]; do
    sleep 0.3
  done
  same_files "$song" "$elsewhere" "the other folder is not the cloud latest"
  [ "$("$tamsel" history "$elsewhere" | head -n 1 | cut -d' ' -f1)" = "$cloud_latest" ] || fail "the other folder is not at the cloud's latest snapshot"
  [ "$("$tamsel" history "$other" | head -n 1 | cut -d' ' -f1)" = "$local_latest" ] ||
    fail "opening the cloud latest elsewhere moved this folder's line"
  "$tamsel" status "$other" | grep "No project changes detected." >/dev/null || fail "this folder shows changes after opening the cloud latest elsewhere: $("$tamsel" status "$other" | head -n 5)"
  # The DAW opens the set of the folder it was asked to open, with a new instance of the plug-in
  # on its track: that window shows the opened folder and takes the open's handoff.
  close_window
  open_window "$elsewhere" "${second_computer[@]}"
  open_key=opened
  await_probe "p['state']['controls']['project-label']['tooltip'] == '$elsewhere'" \
    "the opened project's new window did not show the cloud latest's folder"
  [ ! -e "$second/config/Pelmo/ableton-open-handoff.json" ] || fail "the opened project's new window left the open's handoff"
  step "\"Open in another folder\" opened the cloud latest in $elsewhere, its new window shows it; this folder kept its line and files"

  # Back to the laptop's own folder in a window of its own. The open's handoff was for the window
  # of the opened project, which took it: a new window on this folder must not take it again.
  rm -f "$second/config/Pelmo/ableton-open-handoff.json"
  close_window
  window_on second "$other" "${second_computer[@]}"

  diverged_choice 1 "Publish local as alternate"
  await_overlay "Publish as alternate"
  ask 'answer 1 {"alternateName":"E2E Laptop Line"}'
  await "Published E2E Laptop Line."
  grep -q 'E2E Laptop Line' "$work/actions.log" || fail "the service never saw the idea \"E2E Laptop Line\""
  reachable_notes "$other" | grep -x "Laptop side take" >/dev/null || fail "the local snapshot is not in any idea after publishing"
  await_probe 'any("E2E Laptop Line" in str(i) for i in p["state"]["ideaSelector"]["items"])' \
    "the published idea is not in the window's ideas"
  # The cloud's main kept the first computer's snapshot; the publication added the idea beside it.
  published=$(grep '"completeSync"' "$work/actions.log" | tail -n 1)
  case $published in *"$cloud_latest"*E2E\ Laptop\ Line*|*E2E\ Laptop\ Line*"$cloud_latest"*) ;;
    *) fail "the publication did not keep the cloud's main at $cloud_latest beside the new idea: $published" ;; esac
  reachable_notes "$elsewhere" | grep -x "Cloud side take" >/dev/null || fail "the cloud's snapshot is not in the folder opened elsewhere"
  pass "cancel changed nothing, the cloud latest opened elsewhere, and the local line was published as \"E2E Laptop Line\" beside the cloud's main (state $(cloud_state))"
fi

close_window
echo "editor-cloud-e2e: passed in $(($(date +%s) - started)) s:$summary"
