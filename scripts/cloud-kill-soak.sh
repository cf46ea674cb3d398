#!/usr/bin/env bash
# A soak to run by hand (not part of CI): the real helper killed with SIGKILL during pulls into a
# second computer's folder B and opens of the cloud project into a new folder, ROUNDS times
# (default 20). Each round picks a step of the pull's journal at random, from planning through
# the download to the folder's rewrite and the refs' move, and the kill lands as the journal
# reaches it (scripts/kill-at-journal-step.py). After each kill the helper starts again and the
# producer's next requests follow on both computers, B's in a random order: cloud status, status,
# a save (sent when the kill cut the folder's rewrite, when the window would have offered one)
# and a sync of B; status, a new take saved and a sync of A. Every round must end with no
# checkpoint of a folder as a killed pull left it (B's head is always one A made), a cloud A can
# still sync to, no folder of an open left marked or half made or made twice (also once the
# producer opens again, as the window that never heard of the killed open does), and no download
# file. Prints a line a round (the step aimed at, where the kill landed, how the folder ended)
# and a tally.
#   bash scripts/cloud-kill-soak.sh <build folder> [rounds]
# Exits 77 (skipped) when s3rver or the Secret Service tools are missing.
set -euo pipefail
build=$(realpath "${1:?usage: cloud-kill-soak.sh <build folder> [rounds]}")
rounds=${2:-20}
cd "$(dirname "$0")/.."
source scripts/cloud-helper-session.sh
cloud_session_tools || exit $?
if [ -z "${TAMSEL_KILL_SOAK_SESSION:-}" ]; then
  TAMSEL_KILL_SOAK_SESSION=1 exec /usr/bin/dbus-run-session -- bash "$0" "$build" "$rounds"
fi
work=$(mktemp -d)
cleanup() {
  cloud_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
cloud_session_start
export PELMO_TEST_OPENER_LOG="$work/opened.log"
start_helper
tamsel="$build/cmd/tamsel/tamsel"

request() {
  local args=(-s -o "$work/reply.json" -w '%{http_code}' -X "$1" -H @"$work/token-header")
  [ $# -lt 3 ] || args+=(-H 'Content-Type: application/json' --data "$3")
  curl "${args[@]}" "http://$address$2" || true
}
get() {
  curl -s -o "$work/reply.json" -w '%{http_code}' -G -H @"$work/token-header" --data-urlencode "projectRoot=$2" \
    "http://$address$1" || true
}
fail() {
  echo "round $round: $*" >&2
  exit 1
}
restart_helper() {
  kill -9 "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true
  start_helper
}
# The whole folder holds what its head holds and nothing unsaved.
clean() {
  "$tamsel" status "$1" | grep -q "No project changes detected." || fail "$2 has unsaved changes: $("$tamsel" status "$1")"
}

a="$work/Studio/Song"
mkdir -p "$work/Studio" "$work/Laptop" "$work/Opened"
"$build/tools/make_project" --sets 1 --files 2 --bytes 2000000 "$a" >/dev/null
"$tamsel" init "$a" >/dev/null
"$tamsel" checkpoint -m "first" "$a" >/dev/null
[ "$(request POST /cloud/projects/create "{\"projectRoot\":\"$a\",\"name\":\"Song\"}")" = 200 ] || { echo "create: $(cat "$work/reply.json")" >&2; exit 1; }
project_id=$(sed -n 's/.*"projectId":"\([^"]*\)".*/\1/p' "$a/.tamsel/remote.json")
[ "$(request POST /cloud/sync "{\"projectRoot\":\"$a\"}")" = 200 ] || { echo "first sync: $(cat "$work/reply.json")" >&2; exit 1; }
[ "$(request POST /cloud/projects/open "{\"projectId\":\"$project_id\",\"parentFolder\":\"$work/Laptop\"}")" = 200 ] ||
  { echo "open into B: $(cat "$work/reply.json")" >&2; exit 1; }
b=$(sed -n 's/.*"targetProjectRoot":"\([^"]*\)".*/\1/p' "$work/reply.json")
cat "$a/.tamsel/refs/main" >"$work/heads"

declare -A tally=()
for round in $(seq 1 "$rounds"); do
  # A new take on A, in the cloud: a file large enough that the kill lands in its download too.
  head -c $((4000000 + RANDOM * 64)) /dev/urandom >"$a/take-$round.wav"
  "$tamsel" checkpoint -m "take $round" "$a" >/dev/null
  got=$(request POST /cloud/sync "{\"projectRoot\":\"$a\"}")
  [ "$got" = 200 ] || fail "A's sync answered $got: $(cat "$work/reply.json")"
  cloud_head=$(cat "$a/.tamsel/refs/main")
  echo "$cloud_head" >>"$work/heads"

  steps=(planning-1 planning-4 planning-6 downloading downloading-half materializing-0 materializing-1
    materializing-2 completing-0 completing-2 completing-3 completing-4)
  step=${steps[RANDOM % ${#steps[@]}]}
  if [ $((round % 2)) = 1 ]; then
    what=pull
    store="$b/.tamsel"
  else
    what=open
    store="$work/Opened/*/.tamsel"
  fi
  rm -f "$work/landed" "$work/landed.ready"
  python3 scripts/kill-at-journal-step.py "$helper" "$step" "$store" "$work/landed" &
  watcher=$!
  while [ ! -e "$work/landed.ready" ]; do sleep 0.01; done
  if [ "$what" = pull ]; then
    curl -s -o /dev/null -H @"$work/token-header" -H 'Content-Type: application/json' \
      --data "{\"projectRoot\":\"$b\",\"openAfterPull\":true}" "http://$address/cloud/pull" &
  else
    curl -s -o /dev/null -H @"$work/token-header" -H 'Content-Type: application/json' \
      --data "{\"projectId\":\"$project_id\",\"parentFolder\":\"$work/Opened\"}" "http://$address/cloud/projects/open" &
  fi
  request_pid=$!
  wait "$watcher" || true
  landed=$(cat "$work/landed" 2>/dev/null || echo "not killed")
  # The stage the killed pull left in B's journal: a cut-off rewrite is when the window offered Save.
  cut_off=$(sed -n 's/.*"stage": *"\(materializing\|completing\)".*/\1/p' "$b/.tamsel/sync-journal.json" 2>/dev/null | head -n 1 || true)
  restart_helper
  wait "$request_pid" 2>/dev/null || true

  # B: what the window asks next, in any order.
  records=$(ls "$b/.tamsel/commits" | wc -l)
  b_steps=("cloud status" status sync)
  [ -z "$cut_off" ] || b_steps+=(save)
  mapfile -t b_steps < <(printf '%s\n' "${b_steps[@]}" | shuf)
  for next in "${b_steps[@]}"; do
    case "$next" in
      "cloud status") [ "$(get /cloud/status "$b")" = 200 ] || fail "cloud status of B: $(cat "$work/reply.json")" ;;
      status)
        [ "$(get /status "$b")" = 200 ] || fail "status of B: $(cat "$work/reply.json")"
        if grep -q fileChanges "$work/reply.json"; then fail "B shows changes after the kill: $(cat "$work/reply.json")"; fi ;;
      save)
        got=$(request POST /checkpoint "{\"projectRoot\":\"$b\",\"message\":\"after the crash\"}")
        case "$got" in 200 | 409) ;; *) fail "B's save answered $got: $(cat "$work/reply.json")" ;; esac ;;
      sync)
        got=$(request POST /cloud/sync "{\"projectRoot\":\"$b\"}")
        case "$got" in 200 | 409) ;; *) fail "B's sync answered $got: $(cat "$work/reply.json")" ;; esac ;;
    esac
  done
  [ "$(ls "$b/.tamsel/commits" | wc -l)" = "$records" ] || fail "B saved a checkpoint of the folder as the pull left it ($(printf '%s, ' "${b_steps[@]}"))"
  grep -qx "$(cat "$b/.tamsel/refs/main")" "$work/heads" || fail "B's head is none A made"
  ended=$([ "$(cat "$b/.tamsel/refs/main")" = "$cloud_head" ] && echo new || echo old)

  # The opens: the folder the killed one made is finished or gone once the helper has started.
  for _ in $(seq 1 600); do
    [ -z "$(find "$work/Opened" -maxdepth 3 -name cloud-open-pending)" ] && break
    sleep 0.05
  done
  [ -z "$(find "$work/Opened" -maxdepth 3 -name cloud-open-pending)" ] || fail "an opened folder is still marked"
  if [ "$what" = open ]; then
    # The window never heard of the killed open: the producer opens again, and ends with one folder.
    got=$(request POST /cloud/projects/open "{\"projectId\":\"$project_id\",\"parentFolder\":\"$work/Opened\"}")
    [ "$got" = 200 ] || fail "the open retried answered $got: $(cat "$work/reply.json")"
    [ "$(ls "$work/Opened" | wc -l)" = 1 ] || fail "the open retried left $(ls "$work/Opened" | wc -l) folders"
  fi
  kept=0
  for folder in "$work"/Opened/*; do
    [ -d "$folder" ] || continue
    kept=$((kept + 1))
    [ "$(cat "$folder/.tamsel/refs/main")" = "$cloud_head" ] || fail "$folder was kept half made"
    clean "$folder" "$folder"
  done
  [ "$kept" -le 1 ] || fail "one open left $kept folders"
  rm -rf "$work"/Opened/*

  # A can still save and sync: the cloud did not take a stray checkpoint of B's.
  [ "$(get /status "$a")" = 200 ] || fail "status of A: $(cat "$work/reply.json")"
  echo "after $round" >"$a/after.txt"
  got=$(request POST /checkpoint "{\"projectRoot\":\"$a\",\"message\":\"after $round\"}")
  [ "$got" = 200 ] || fail "A's save answered $got: $(cat "$work/reply.json")"
  got=$(request POST /cloud/sync "{\"projectRoot\":\"$a\"}")
  [ "$got" = 200 ] || fail "A's next sync answered $got: $(cat "$work/reply.json")"
  cat "$a/.tamsel/refs/main" >>"$work/heads"
  # B catches up; nothing of a download stays.
  got=$(request POST /cloud/pull "{\"projectRoot\":\"$b\",\"openAfterPull\":true}")
  [ "$got" = 200 ] || fail "B's pull answered $got: $(cat "$work/reply.json")"
  clean "$b" B
  left=$(find "$b" "$work/Opened" -name '.download-*' | wc -l)
  [ "$left" = 0 ] || fail "$left download files stayed"
  tally["$what at ${landed%% *}"]=$((${tally["$what at ${landed%% *}"]:-0} + 1))
  echo "round $round: $what aimed at $step, killed at $landed; B ended at the $ended head; open kept $kept folder(s)"
done
echo "$rounds kills: no stray checkpoint, A synced every round, no marked or half-made folder, no download file"
for key in "${!tally[@]}"; do echo "  $key: ${tally[$key]}"; done
