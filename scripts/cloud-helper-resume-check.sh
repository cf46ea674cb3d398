#!/usr/bin/env bash
# Kills the real helper with SIGKILL in the middle of a sync's multipart upload, starts it again
# and syncs: the same upload session must go on, no part the journal recorded may be sent again,
# and the sync must finish. Everything runs on loopback: s3rver, fake_cloud_service (--plain)
# and `tamsel helper`, whose account credential sits in a private Secret Service (a session bus
# of its own and gnome-keyring-daemon with a fresh keyring under a temporary HOME). Then pulls,
# opens and publications as an alternate idea are killed at their steps, each followed by the
# producer's next request.
#   bash scripts/cloud-helper-resume-check.sh <build folder> [sync|pulls|opens]
# A part runs alone (CTest runs the three side by side, each a few minutes on a busy machine):
# "sync" the killed sync's resumption; "pulls" the killed pulls; "opens" the killed opens and
# publications. The last two sync the project without a kill first. No part: all three in turn.
# Exits 77 (skipped) when s3rver or the Secret Service tools are missing.
set -euo pipefail
build=$(realpath "${1:?usage: cloud-helper-resume-check.sh <build folder> [sync|pulls|opens]}")
part=${2:-all}
case "$part" in all | sync | pulls | opens) ;; *) echo "unknown part: $part" >&2; exit 2 ;; esac
wanted() { [ "$part" = all ] || [ "$part" = "$1" ]; }
cd "$(dirname "$0")/.."
source scripts/cloud-helper-session.sh
cloud_session_tools || exit $?
if [ -z "${TAMSEL_RESUME_CHECK_SESSION:-}" ]; then
  # The keyring must live on a bus of its own: run again inside a private session.
  TAMSEL_RESUME_CHECK_SESSION=1 exec /usr/bin/dbus-run-session -- bash "$0" "$build" "$part"
fi
work=$(mktemp -d)
cleanup() {
  cloud_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
# One part at a time, so the kill lands between parts of the same upload.
export PELMO_CLOUD_UPLOAD_CONCURRENCY=1 PELMO_CLOUD_MULTIPART_CONCURRENCY=1
cloud_session_start 5242880

# One file of about 40 MB: eight parts of 5 MiB. The project is linked to the fake's project.
"$build/tools/make_project" --sets 1 --files 1 --bytes 40000000 "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" init "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "First groove" "$work/project" >/dev/null
store="$work/project/.tamsel"
cloud_link_project "$work/project"
journal="$store/sync-journal.json"

start_helper
if wanted sync; then
  sync_request "$work/first.json" "$work/project" >"$work/first.status" &
  pids+=($!)
  parts=0
  for _ in $(seq 1 1200); do
    if [ -f "$journal" ]; then parts=$(grep -c '"partNumber"' "$journal" || true); fi
    [ "$parts" -ge 1 ] && break
    sleep 0.02
  done
  kill -9 "$helper"
  wait "$helper" 2>/dev/null || true
  wait "${pids[-2]}" 2>/dev/null || true  # the first sync's request, cut off
  parts=$(grep -c '"partNumber"' "$journal" || true)
  [ "$parts" -ge 1 ] || { echo "no part was recorded before the kill" >&2; cat "$work/helper.out" "$work/first.json" >&2; exit 1; }
  [ "$parts" -lt 8 ] || { echo "the upload finished before the kill ($parts parts)" >&2; exit 1; }
  session=$(sed -n 's/.*"uploadSessionId": *"\([^"]*\)".*/\1/p' "$journal" | head -n 1)
  upload=$(sed -n 's/.*"uploadId": *"\([^"]*\)".*/\1/p' "$journal" | head -n 1)
  recorded=$(sed -n 's/.*"partNumber": *\([0-9]*\).*/\1/p' "$journal" | sort -n | tr '\n' ' ')
  echo "helper killed with parts ${recorded% } of 8 recorded (session $session)"
  [ -n "$session" ] && [ -n "$upload" ] || { echo "the journal names no session or upload" >&2; cat "$journal" >&2; exit 1; }

  start_helper
  status=$(sync_request "$work/second.json" "$work/project")
  [ "$status" = 200 ] || { echo "the second sync answered $status: $(cat "$work/second.json")" >&2; exit 1; }
  grep -q '"state":"synced"' "$work/second.json" || { echo "not synced: $(cat "$work/second.json")" >&2; exit 1; }
  [ ! -f "$journal" ] || { echo "the journal was not cleared" >&2; exit 1; }

  # The fake's log: the last plan carried the killed session and its recorded parts, and the sync
  # completed under that session.
  last_plan=$(grep '"action":"planSync"' "$work/actions.log" | tail -n 1)
  case "$last_plan" in *"\"uploadSessionId\":\"$session\""*) ;; *)
    echo "the resumed plan did not carry session $session: $last_plan" >&2; exit 1 ;;
  esac
  grep '"action":"completeSync"' "$work/actions.log" | grep "\"uploadSessionId\":\"$session\"" >/dev/null ||
    { echo "the sync did not complete session $session" >&2; exit 1; }
  # The storage's log: every part of the upload stored, and each part recorded before the kill
  # stored once only (the part in flight at the kill may go twice).
  for n in $(seq 1 8); do
    count=$(grep -c "Stored part $n of $upload " "$work/s3.log" || true)
    [ "$count" -ge 1 ] || { echo "part $n was never stored" >&2; exit 1; }
    case " $recorded" in *" $n "*)
      [ "$count" -eq 1 ] || { echo "recorded part $n was sent $count times" >&2; exit 1; } ;;
    esac
  done
  echo "resumed session $session: $(grep -c "Stored part .* of $upload " "$work/s3.log") part uploads in all, none recorded sent twice"
else
  status=$(sync_request "$work/first.json" "$work/project")
  [ "$status" = 200 ] || { echo "the first sync answered $status: $(cat "$work/first.json")" >&2; exit 1; }
fi
[ "$part" != sync ] || exit 0

# A pull into a second computer's folder killed at each step that rewrites the folder or moves
# its refs: the producer's next request (cloud status, status, a save from the window or the
# command line, a sync) finishes that pull or leaves the folder as it was, so the folder holds
# no unsaved change at either head, no checkpoint of the folder as the pull left it is made, no
# download file stays, and the next pull brings the folder to the cloud's head.
tamsel="$build/cmd/tamsel/tamsel"
laptop="$work/laptop-template"
cp -a "$work/project" "$laptop"
old_head=$(cat "$store/refs/main")
echo "a second take" >"$work/project/take.txt"
"$tamsel" checkpoint -m "Second take" "$work/project" >/dev/null
status=$(sync_request "$work/third.json" "$work/project")
[ "$status" = 200 ] || { echo "the sync of the second take answered $status: $(cat "$work/third.json")" >&2; exit 1; }
new_head=$(cat "$store/refs/main")
export PELMO_TEST_OPENER_LOG="$work/opened.log"
pull_request() {
  curl -s -o "$1" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
    --data "{\"projectRoot\":\"$2\",\"openAfterPull\":true}" "http://$address/cloud/pull" || true
}
clean_at() {
  local out
  out=$("$tamsel" status "$1")
  case "$out" in *"No project changes detected."*) ;; *)
    echo "$2: the folder has unsaved changes: $out" >&2; exit 1 ;;
  esac
}
if wanted pulls; then
  n=0
  for point in in-place:journal-moving-in in-place:journal-cleared cloud-pull:journal-materializing \
    cloud-pull:restored cloud-pull:journal-completing cloud-pull:refs-kept cloud-pull:refs-applied; do
    n=$((n + 1))
    folder="$work/laptop-$n"
    cp -a "$laptop" "$folder"
    kill "$helper" 2>/dev/null || true
    wait "$helper" 2>/dev/null || true
    export PELMO_TEST_KILL_POINT=$point
    start_helper
    unset PELMO_TEST_KILL_POINT
    pull_request "$work/killed.json" "$folder" >/dev/null
    wait "$helper" 2>/dev/null || true
    if kill -0 "$helper" 2>/dev/null; then echo "$point: the helper was not killed" >&2; exit 1; fi
    records=$(ls "$folder/.tamsel/commits" | wc -l)
    start_helper
    case $((n % 5)) in
      1) next="cloud status"
        got=$(curl -s -o "$work/next.json" -w '%{http_code}' -G -H @"$work/token-header" \
          --data-urlencode "projectRoot=$folder" "http://$address/cloud/status") ;;
      2) next="status"
        got=$(curl -s -o "$work/next.json" -w '%{http_code}' -G -H @"$work/token-header" \
          --data-urlencode "projectRoot=$folder" "http://$address/status")
        grep -q fileChanges "$work/next.json" && { echo "$point: status lists changes: $(cat "$work/next.json")" >&2; exit 1; } ;;
      3) next="save"
        got=$(curl -s -o "$work/next.json" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
          --data "{\"projectRoot\":\"$folder\"}" "http://$address/checkpoint")
        [ "$got" = 409 ] && got=200 ;;
      4) next="save from the command line"
        if "$tamsel" save "$folder" >"$work/next.json" 2>&1; then got=201; else got=200; fi ;;
      0) next="sync"
        got=$(sync_request "$work/next.json" "$folder")
        case "$got" in 200 | 409) got=200 ;; esac ;;
    esac
    [ "$got" = 200 ] || { echo "$point: $next answered $got: $(cat "$work/next.json")" >&2; exit 1; }
    [ "$(ls "$folder/.tamsel/commits" | wc -l)" = "$records" ] ||
      { echo "$point: $next made a checkpoint of the folder as the pull left it" >&2; exit 1; }
    head=$(cat "$folder/.tamsel/refs/main")
    [ "$head" = "$old_head" ] || [ "$head" = "$new_head" ] || { echo "$point: head $head is neither" >&2; exit 1; }
    [ ! -f "$folder/.tamsel/sync-journal.json" ] || { echo "$point: the pull's journal was left" >&2; exit 1; }
    clean_at "$folder" "$point"
    ended=$([ "$head" = "$new_head" ] && echo new || echo old)
    got=$(pull_request "$work/pulled.json" "$folder")
    [ "$got" = 200 ] || { echo "$point: the next pull answered $got: $(cat "$work/pulled.json")" >&2; exit 1; }
    [ "$(cat "$folder/.tamsel/refs/main")" = "$new_head" ] ||
      { echo "$point: the next pull did not move the head" >&2; exit 1; }
    clean_at "$folder" "$point, pulled again"
    cmp -s "$folder/take.txt" "$work/project/take.txt" || { echo "$point: the pulled file differs" >&2; exit 1; }
    leftovers=$(find "$folder" -name '.download-*' | wc -l)
    [ "$leftovers" = 0 ] || { echo "$point: $leftovers download files stayed" >&2; exit 1; }
    echo "pull killed at $point, then $next: the folder ended at the $ended head; the next pull finished"
    rm -rf "$folder"
  done

  # A pull killed with a whole object still in its download file: the helper's next start removes
  # that file, cloud status tells at once that the pull was interrupted, and the next pull ends it.
  fresh="$work/laptop-fresh"
  cp -a "$laptop" "$fresh"
  # Cloud status records the folder among the helper's known projects.
  curl -s -o /dev/null -G -H @"$work/token-header" --data-urlencode "projectRoot=$fresh" "http://$address/cloud/status"
  kill "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true
  export PELMO_TEST_KILL_POINT=cloud-download:verified
  start_helper
  unset PELMO_TEST_KILL_POINT
  pull_request "$work/killed.json" "$fresh" >/dev/null
  wait "$helper" 2>/dev/null || true
  left=$(find "$fresh" -name '.download-*' 2>/dev/null | wc -l)
  [ "$left" -ge 1 ] || { echo "the killed download left no download file: $(cat "$work/killed.json")" >&2; exit 1; }
  killed_files=$left
  start_helper
  for _ in $(seq 1 600); do
    [ "$(find "$fresh" -name '.download-*' 2>/dev/null | wc -l)" = 0 ] && break
    sleep 0.05
  done
  left=$(find "$fresh" -name '.download-*' 2>/dev/null | wc -l)
  [ "$left" = 0 ] || { echo "the helper's start left $left download files" >&2; exit 1; }
  curl -s -o "$work/status.json" -G -H @"$work/token-header" --data-urlencode "projectRoot=$fresh" "http://$address/cloud/status"
  grep -q '"state":"pull_incomplete"' "$work/status.json" ||
    { echo "a killed pull's folder reads: $(cat "$work/status.json")" >&2; exit 1; }
  got=$(pull_request "$work/pulled.json" "$fresh")
  [ "$got" = 200 ] || { echo "the pull after the killed download answered $got: $(cat "$work/pulled.json")" >&2; exit 1; }
  [ "$(cat "$fresh/.tamsel/refs/main")" = "$new_head" ] || { echo "the pull after the killed download did not finish" >&2; exit 1; }
  echo "pull killed with $killed_files download files: the next start removed them, status said interrupted, the next pull finished"
fi

if wanted opens; then
  # An open into a new folder killed while it copies the checkpoint's files ahead of the restore:
  # the helper's next start removes the whole new folder. The service lists the project once a
  # folder has created it (the first one created takes the history the syncs above sent).
  mkdir -p "$work/listed"
  "$tamsel" init "$work/listed" >/dev/null
  status=$(curl -s -o "$work/create.json" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
    --data "{\"projectRoot\":\"$work/listed\",\"name\":\"Groove\"}" "http://$address/cloud/projects/create")
  [ "$status" = 200 ] || { echo "create answered $status: $(cat "$work/create.json")" >&2; exit 1; }
  project_id=$(sed -n 's/.*"projectId":"\([^"]*\)".*/\1/p' "$work/listed/.tamsel/remote.json")
  kill "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true
  export PELMO_TEST_KILL_POINT=new-folder:ready-copy-written
  start_helper
  unset PELMO_TEST_KILL_POINT
  mkdir -p "$work/opened"
  curl -s -o "$work/open.json" -H @"$work/token-header" -H 'Content-Type: application/json' \
    --data "{\"projectId\":\"$project_id\",\"parentFolder\":\"$work/opened\"}" "http://$address/cloud/projects/open" || true
  wait "$helper" 2>/dev/null || true
  if kill -0 "$helper" 2>/dev/null; then echo "open: the helper was not killed: $(cat "$work/open.json")" >&2; exit 1; fi
  [ -n "$(ls -A "$work/opened")" ] || { echo "the killed open left no folder to remove: $(cat "$work/open.json")" >&2; exit 1; }
  start_helper
  for _ in $(seq 1 600); do
    [ -z "$(ls -A "$work/opened")" ] && break
    sleep 0.05
  done
  [ -z "$(ls -A "$work/opened")" ] || { echo "the killed open's folder was kept: $(ls -A "$work/opened")" >&2; exit 1; }
  echo "open killed while copying files ahead of the restore: the next start removed its folder"

  # Opens killed after the pulled files moved into the new folder: the helper's next start
  # finishes the folder (the pull's heads, no mark left, nothing unsaved), and the open retried
  # answers with that folder instead of making another beside it.
  for point in in-place:journal-replaced cloud-pull:restored cloud-pull:journal-completing cloud-pull:refs-applied; do
    kill "$helper" 2>/dev/null || true
    wait "$helper" 2>/dev/null || true
    export PELMO_TEST_KILL_POINT=$point
    start_helper
    unset PELMO_TEST_KILL_POINT
    curl -s -o "$work/open.json" -H @"$work/token-header" -H 'Content-Type: application/json' \
      --data "{\"projectId\":\"$project_id\",\"parentFolder\":\"$work/opened\"}" "http://$address/cloud/projects/open" || true
    wait "$helper" 2>/dev/null || true
    if kill -0 "$helper" 2>/dev/null; then echo "open at $point: the helper was not killed: $(cat "$work/open.json")" >&2; exit 1; fi
    made="$work/opened/$(ls "$work/opened")"
    [ -f "$made/.tamsel/cloud-open-pending" ] || { echo "open at $point: no marked folder was left" >&2; exit 1; }
    start_helper
    for _ in $(seq 1 600); do
      [ -f "$made/.tamsel/cloud-open-pending" ] || break
      sleep 0.05
    done
    [ ! -f "$made/.tamsel/cloud-open-pending" ] || { echo "open at $point: the folder is still marked" >&2; exit 1; }
    [ "$(cat "$made/.tamsel/refs/main")" = "$new_head" ] || { echo "open at $point: the folder was not finished" >&2; exit 1; }
    [ ! -f "$made/.tamsel/sync-journal.json" ] || { echo "open at $point: the pull's journal was left" >&2; exit 1; }
    clean_at "$made" "open at $point"
    next="the open retried answered with it"
    if [ "$point" != in-place:journal-replaced ]; then
      next="its cloud status reads synced; $next"
      curl -s -o "$work/status.json" -G -H @"$work/token-header" --data-urlencode "projectRoot=$made" \
        "http://$address/cloud/status"
      grep -q '"state":"synced"' "$work/status.json" || { echo "open at $point: $(cat "$work/status.json")" >&2; exit 1; }
    fi
    status=$(curl -s -o "$work/open.json" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
      --data "{\"projectId\":\"$project_id\",\"parentFolder\":\"$work/opened\"}" "http://$address/cloud/projects/open")
    [ "$status" = 200 ] || { echo "open at $point, opened again: $status $(cat "$work/open.json")" >&2; exit 1; }
    [ "$(ls "$work/opened" | wc -l)" = 1 ] || { echo "open at $point, opened again: $(ls "$work/opened")" >&2; exit 1; }
    grep -qF "\"targetProjectRoot\":\"$made\"" "$work/open.json" ||
      { echo "open at $point, opened again: $(cat "$work/open.json")" >&2; exit 1; }
    echo "open killed at $point: the next start finished its folder; $next"
    rm -rf "$work/opened"/*
  done

  # A publication as an alternate idea killed once its record is written (while it stages its
  # metadata, and while it applies the idea here): the next sync finishes it, never taking the
  # diverged folder for a plain sync of its snapshots. Killed while it applies the idea, the folder
  # already shows the new idea and takes a save (here one with nothing new): the sync that finishes
  # the publication sends that save as the idea's next snapshot. Switched back to main through the
  # window's route and saved there instead, the sync finishes it all the same: the take stays on
  # main, no answer sends the producer to support, and the answer's state is cloud status's.
  n=0
  for point in cloud-publish:metadata-staged cloud-publish:local-idea-applied switched; do
    n=$((n + 1))
    switched=false
    if [ "$point" = switched ]; then switched=true; point=cloud-publish:local-idea-applied; fi
    folder="$work/laptop-idea-$n"
    cp -a "$laptop" "$folder"
    echo "a laptop idea $n" >"$folder/idea-$n.txt"
    "$tamsel" checkpoint -m "Laptop idea $n" "$folder" >/dev/null
    kill "$helper" 2>/dev/null || true
    wait "$helper" 2>/dev/null || true
    export PELMO_TEST_KILL_POINT=$point
    start_helper
    unset PELMO_TEST_KILL_POINT
    curl -s -o "$work/publish.json" -H @"$work/token-header" -H 'Content-Type: application/json' \
      --data "{\"projectRoot\":\"$folder\",\"name\":\"Laptop idea $n\"}" "http://$address/cloud/publish-alternate" || true
    wait "$helper" 2>/dev/null || true
    if kill -0 "$helper" 2>/dev/null; then echo "publish at $point: the helper was not killed: $(cat "$work/publish.json")" >&2; exit 1; fi
    start_helper
    # The answer names the state status gives next: the cloud's main moved on meanwhile.
    finished='"message":"Published alternate idea.'
    if [ "$switched" = true ]; then
      status=$(curl -s -o "$work/switch.json" -w '%{http_code}' -H @"$work/token-header" \
        -H 'Content-Type: application/json' --data "{\"projectRoot\":\"$folder\",\"idea\":\"main\"}" \
        "http://$address/ideas/switch")
      [ "$status" = 200 ] || { echo "switch after the stop: $status $(cat "$work/switch.json")" >&2; exit 1; }
      echo "a take on main $n" >"$folder/take-$n.txt"
      "$tamsel" checkpoint -m "Take on main $n" "$folder" >/dev/null
    elif [ "$point" = cloud-publish:local-idea-applied ]; then
      "$tamsel" checkpoint -m "After the stop $n" "$folder" >/dev/null
    fi
    status=$(sync_request "$work/after-publish.json" "$folder")
    if [ "$status" != 200 ] || ! grep -q "$finished" "$work/after-publish.json" ||
      grep -qi support "$work/after-publish.json"; then
      echo "publish killed at $point: the next sync answered $status: $(cat "$work/after-publish.json")" >&2
      exit 1
    fi
    state=$(sed -n 's/^{"ok":[a-z]*,"state":"\([^"]*\)".*/\1/p' "$work/after-publish.json")
    curl -s -o "$work/after-status.json" -G -H @"$work/token-header" --data-urlencode "projectRoot=$folder" \
      "http://$address/cloud/status"
    grep -q "\"state\":\"$state\"" "$work/after-status.json" ||
      { echo "publish at $point: the sync said $state, status $(cat "$work/after-status.json")" >&2; exit 1; }
    if [ "$switched" = true ]; then
      [ "$(cat "$folder/.tamsel/refs/main")" != "$old_head" ] || { echo "switched: the take left main" >&2; exit 1; }
      echo "publication killed at $point, main saved on after a switch: the next sync finished it ($state)"
      continue
    fi
    [ "$(cat "$folder/.tamsel/refs/main")" = "$old_head" ] || { echo "publish at $point: main did not go back" >&2; exit 1; }
    echo "publication killed at $point: the next sync finished it ($state)"
  done
fi
