#!/usr/bin/env bash
# A soak to run by hand (not part of CI): two computers, A and B, each a helper with its own home,
# per-user folders and object cache, both signed in to one account on the loopback fake service
# and s3rver, with an account of two songs (each its own sets, samples and ideas). A makes both
# songs and syncs them; B opens both. Then every round picks a computer, a song and what the
# producer does there at random: an edit and a save, a sync, a pull ("Get latest here"), a
# publication of the local snapshots as an alternate idea, a switch to another idea of the folder
# (then sometimes a save), or a take published under one new name on both computers in turn. A
# sync, a pull or a publication is killed (SIGKILL) at times: at a named fault point (the helper
# started with PELMO_TEST_KILL_POINT) or as the transfer's journal reaches a step
# (scripts/kill-at-journal-step.py); the helper then starts again, the window asks cloud status,
# and the producer's next request on that folder follows.
#
# After every sync, pull and publication reply (and each open's, for the folder it made), GET
# /cloud/status of the folder right after must give the reply's state, but where the helper
# keeps the reply's own state on purpose (cmd/tamsel/helper/cloud/state/reply_state.cpp): a
# cancel, a refusal that carries its verdict (ok false without a failure report), a DAW that did
# not open, a failure of the account or the service (401, 5xx). Those are tallied with the state
# status gave. At the end both computers settle every song (save what an idea switch left in the
# folder, then sync, pull or publish as status asks until both read "synced"), a third computer
# opens each song into a fresh folder, and every take either computer saved must be there: the
# checkpoint itself, or the one a publication rewrote it as (same note and files).
#
# Prints the seed, a line a round and a tally; exits 1 on the first mismatch or lost take,
# printing the reply and status, and keeps its folder then. Fault points exist in builds with
# tests that are not Release; a Release build runs only the journal-step kills.
#   bash bench/cloud_two_computer_soak.sh <build folder> [rounds, default 40] [seed]
# Exits 77 (skipped) when s3rver or the Secret Service tools are missing.
set -euo pipefail
build=$(realpath "${1:?usage: cloud_two_computer_soak.sh <build folder> [rounds] [seed]}")
rounds=${2:-40}
seed=${3:-$((RANDOM * 32768 + RANDOM))}
cd "$(dirname "$0")/.."
source scripts/cloud-helper-session.sh
cloud_session_tools || exit $?
if [ -z "${TAMSEL_TWO_COMPUTER_SOAK_SESSION:-}" ]; then
  TAMSEL_TWO_COMPUTER_SOAK_SESSION=1 exec /usr/bin/dbus-run-session -- bash "$0" "$build" "$rounds" "$seed"
fi
RANDOM=$seed
echo "seed $seed (rerun: bash bench/cloud_two_computer_soak.sh $build $rounds $seed)"
work=$(mktemp -d)
failed=false
cleanup() {
  cloud_session_stop
  if [ "$failed" = true ] || [ -n "${TAMSEL_SOAK_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
set -E
trap 'failed=true; echo "round ${round:-setup}: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR
cloud_session_start

fail() {
  failed=true
  echo "round $round: $*" >&2
  exit 1
}

# Each computer's own home, per-user folders and helper.
declare -A helper_of address_of
computer_env() {
  local home=$work/$1
  export HOME=$home/home XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state
  export XDG_DATA_HOME=$home/data PELMO_OBJECT_CACHE_DIR=$home/object-cache PELMO_OBJECT_LIBRARY_DIR=$home/library
  export PELMO_HELPER_LOG=$home/helper.log PELMO_TEST_OPENER_LOG=$home/opened.log
  mkdir -p "$HOME"
}
# start_computer COMPUTER [KILL_POINT]: (re)starts the computer's helper, armed to kill itself at
# the named fault point when one is given.
start_computer() {
  local c=$1
  local old=${helper_of[$c]:-} p kept=()
  if [ -n "$old" ]; then
    ! ours "$old" || kill -9 "$old" 2>/dev/null || true
    wait "$old" 2>/dev/null || true
    # Its number may go to another program now: cloud_session_stop must not signal it.
    for p in "${pids[@]}"; do [ "$p" = "$old" ] || kept+=("$p"); done
    pids=("${kept[@]}")
  fi
  computer_env "$c"
  local work=$work/$c  # where start_helper keeps the helper's output and token header
  # start_helper empties the log: what the helper killed wrote is kept beside it.
  [ ! -s "$PELMO_HELPER_LOG" ] || cat "$PELMO_HELPER_LOG" >>"$work/helper-earlier.log"
  if [ -n "${2:-}" ]; then export PELMO_TEST_KILL_POINT=$2; fi
  start_helper
  unset PELMO_TEST_KILL_POINT
  helper_of[$c]=$helper
  address_of[$c]=$address
}
# A process of this shell's that has not ended (the number of one that ended may be taken again).
ours() {
  local state
  state=$(ps -o ppid=,stat= -p "$1" 2>/dev/null || true)
  [ "$(echo "$state" | awk '{print $1}')" = "$$" ] && [ "$(echo "$state" | awk '{print substr($2, 1, 1)}')" != Z ]
}
alive() { ours "${helper_of[$1]}"; }

# post COMPUTER PATH BODY: the HTTP status; the reply in $work/reply.json.
post() {
  curl -s -o "$work/reply.json" -w '%{http_code}' -H @"$work/$1/token-header" -H 'Content-Type: application/json' \
    --data "$3" "http://${address_of[$1]}$2" || true
}
# get COMPUTER PATH FOLDER [OUT]: GET with projectRoot; the reply in OUT ($work/reply.json).
get() {
  curl -s -o "${4:-$work/reply.json}" -w '%{http_code}' -G -H @"$work/$1/token-header" \
    --data-urlencode "projectRoot=$3" "http://${address_of[$1]}$2" || true
}
of() { jq -cn --arg root "$1" '{projectRoot: $root}'; }
field() { jq -r "$1 // empty" "${2:-$work/reply.json}" 2>/dev/null || true; }

declare -A tally=()
count() { tally["$1"]=$((${tally["$1"]:-0} + 1)); }

# judge COMPUTER FOLDER WHAT CODE: holds the reply in $work/reply.json to cloud status right after.
judge() {
  local c=$1 folder=$2 what=$3 code=$4 state ok details got
  state=$(field .state)
  ok=$(jq -r '.ok // false' "$work/reply.json" 2>/dev/null || echo false)
  details=$(field .errorDetails)
  cp "$work/reply.json" "$work/judged.json"
  got=$(get "$c" /cloud/status "$folder" "$work/status.json")
  [ "$got" = 200 ] || fail "cloud status of $folder after the $what answered $got: $(cat "$work/status.json")"
  local status_state
  status_state=$(field .state "$work/status.json")
  if [ -z "$state" ]; then
    count "no state: $what $code"
    verdict="$code without a state: $(field .error)"
    return
  fi
  local kept_as=""
  case "$state" in sync_cancelled | pull_cancelled | open_failed) kept_as=cancel ;; esac
  if [ "$ok" != true ] && [ -z "$details" ]; then kept_as=verdict; fi
  if [ "$ok" != true ] && [ -n "$details" ] && { [ "$code" = 401 ] || [ "$code" -ge 500 ]; }; then kept_as="service failed"; fi
  if [ -n "$kept_as" ]; then
    count "kept ($kept_as): $what $state, status $status_state"
    verdict="$code $state (kept; status $status_state): $(field .message)"
    return
  fi
  if [ "$state" != "$status_state" ]; then
    fail "the $what of $folder on $c answered $code $state, cloud status right after $status_state
reply:  $(cat "$work/judged.json")
status: $(cat "$work/status.json")"
  fi
  count "checked: $what $state"
  checks=$((checks + 1))
  verdict="$code $state = status"
  [ "$ok" = true ] || verdict="$verdict: $(field .message)"
}

# A take: a new sample with a note that names it; the checkpoint is kept to look for in the cloud.
save() {
  local c=$1 folder=$2 note=$3 code
  mkdir -p "$folder/Takes"
  head -c $((200000 + RANDOM * 16)) /dev/urandom >"$folder/Takes/$note.wav"
  code=$(post "$c" /checkpoint "$(jq -cn --arg root "$folder" --arg note "$note" '{projectRoot: $root, message: $note}')")
  if [ "$code" = 200 ]; then
    local id
    id=$(jq -r '.checkpoint.id // .id // empty' "$work/reply.json")
    [ -n "$id" ] || fail "the save on $c answered no checkpoint: $(cat "$work/reply.json")"
    printf '%s\t%s\t%s\n' "$folder" "$id" "$note" >>"$work/takes"
    verdict="saved $id"
  else
    verdict="save answered $code $(field .error)"
  fi
  count "save $code"
}

# switch COMPUTER FOLDER: to another idea this folder shows, when it has one.
switch_idea() {
  local c=$1 folder=$2 code idea
  code=$(get "$c" /ideas "$folder")
  [ "$code" = 200 ] || fail "ideas of $folder answered $code: $(cat "$work/reply.json")"
  mapfile -t ideas < <(jq -r --arg root "$folder" '.ideas[] | select(.projectRoot == $root and (.current | not)) | .id' \
    "$work/reply.json")
  if [ "${#ideas[@]}" = 0 ]; then
    verdict="no other idea"
    return
  fi
  idea=${ideas[RANDOM % ${#ideas[@]}]}
  code=$(post "$c" /ideas/switch "$(jq -cn --arg root "$folder" --arg idea "$idea" '{projectRoot: $root, idea: $idea}')")
  verdict="switch to $idea: $code $(field .error)"
  count "switch $code"
}

# transfer COMPUTER FOLDER WHAT [KILL]: a sync, pull or publication; KILL is a named fault point
# or "step:<journal step>". Sets killed when the helper died under it.
transfer() {
  local c=$1 folder=$2 what=$3 kill=${4:-} path body code name="" watcher=""
  case "$what" in
    sync) path=/cloud/sync body=$(of "$folder") ;;
    pull) path=/cloud/pull body=$(jq -cn --arg root "$folder" '{projectRoot: $root, openAfterPull: true}') ;;
    publish)
      path=/cloud/publish-alternate
      # Names from a small pool, so that both computers publish under one name at times.
      name=${publish_name:-$(pick "Night Drive|Morning Take|Idea $round" "|")}
      body=$(jq -cn --arg root "$folder" --arg name "$name" '{projectRoot: $root, name: $name}') ;;
  esac
  killed=""
  rm -f "$work/landed" "$work/landed.ready"
  case "$kill" in
    "") ;;
    step:*)
      python3 scripts/kill-at-journal-step.py "${helper_of[$c]}" "${kill#step:}" "$folder/.tamsel" "$work/landed" &
      watcher=$!
      while [ ! -e "$work/landed.ready" ]; do sleep 0.01; done ;;
    *) start_computer "$c" "$kill" ;;
  esac
  code=$(post "$c" "$path" "$body")
  if [ -n "$watcher" ]; then
    ! ours "$watcher" || kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  if ! alive "$c"; then
    killed=${kill#step:}
    [ ! -s "$work/landed" ] || killed="$killed ($(cat "$work/landed"))"
    kills=$((kills + 1))
    count "killed: $what at ${kill#step:}"
    start_computer "$c"
    # The window's first question to the new helper.
    get "$c" /cloud/status "$folder" "$work/status.json" >/dev/null
    verdict="killed at $killed"
    return
  fi
  [ -z "$kill" ] || count "not killed: $what at ${kill#step:}"
  if [ -n "$kill" ] && [ "${kill#step:}" = "$kill" ]; then start_computer "$c"; fi  # disarmed
  judge "$c" "$folder" "$what" "$code"
  [ -z "$name" ] || verdict="\"$name\" $verdict"
}

named_points() {
  case "$1" in
    publish) echo cloud-publish:uploaded cloud-publish:metadata-staged cloud-publish:cloud-accepted \
      cloud-publish:local-idea-applied ;;
    sync) echo cloud-publish:local-idea-applied ;;  # a sync that finishes a publication passes it
    pull) echo cloud-download:verified cloud-pull:journal-materializing cloud-pull:restored \
      cloud-pull:journal-completing cloud-pull:refs-applied cloud-pull:refs-kept in-place:moved-out \
      in-place:journal-replaced in-place:journal-finished in-place:left-out-put-back ;;
  esac
}
journal_steps() {
  case "$1" in
    pull) echo planning-4 downloading downloading-half materializing-1 completing-0 completing-3 ;;
    *) echo up:planning-4 up:uploading up:uploading-half up:verifying up:publishing-0 up:local-state ;;
  esac
}
# pick WORDS [SEPARATOR]: one of the words, at random.
pick() {
  local words
  IFS="${2:- }" read -r -a words <<<"$1"
  echo "${words[RANDOM % ${#words[@]}]}"
}

# One thing the producer does on a computer's song: what ACTION [KILL].
act() {
  local c=$1 folder=$2 action=$3 kill=${4:-}
  case "$action" in
    save) save "$c" "$folder" "take $round $c" ;;
    switch)
      switch_idea "$c" "$folder"
      if [ $((RANDOM % 2)) = 0 ]; then
        local switched=$verdict
        save "$c" "$folder" "take $round $c after a switch"
        verdict="$switched; $verdict"
      fi ;;
    both)
      # Each computer saves a take and publishes it under one new name, neither pulling between:
      # the second finds the name taken in the cloud.
      local other first
      other=$([ "$c" = A ] && echo B || echo A)
      save "$c" "$folder" "take $round $c"
      publish_name="Idea $round" transfer "$c" "$folder" publish
      first=$verdict
      save "$other" "${folder_of[$other$s]}" "take $round $other"
      publish_name="Idea $round" transfer "$other" "${folder_of[$other$s]}" publish
      verdict="$first; then $other: $verdict" ;;
    *) transfer "$c" "$folder" "$action" "$kill" ;;
  esac
}

kills=0
checks=0
killed=""
verdict=""

# The two songs: made and synced on A, opened on B.
songs=("Night Song" "Day Song")
declare -A folder_of
mkdir -p "$work/A/Studio" "$work/B/Laptop" "$work/C/Check"
for c in A B; do start_computer "$c"; done
round=setup
for s in 0 1; do
  a="$work/A/Studio/${songs[s]}"
  "$build/tools/make_project" --sets 1 --files 2 --bytes 1500000 "$a" >/dev/null
  folder_of[A$s]=$a
  save A "$a" "first ${songs[s]}"
  [ "$(post A /cloud/projects/create "$(jq -cn --arg root "$a" --arg name "${songs[s]}" '{projectRoot: $root, name: $name}')")" = 200 ] ||
    fail "create ${songs[s]}: $(cat "$work/reply.json")"
  [ "$(post A /cloud/sync "$(of "$a")")" = 200 ] || fail "first sync of ${songs[s]}: $(cat "$work/reply.json")"
  project_id=$(jq -r .projectId "$a/.tamsel/remote.json")
  [ "$(post B /cloud/projects/open "$(jq -cn --arg id "$project_id" --arg parent "$work/B/Laptop" \
    '{projectId: $id, parentFolder: $parent}')")" = 200 ] || fail "B's open of ${songs[s]}: $(cat "$work/reply.json")"
  folder_of[B$s]=$(field .targetProjectRoot)
  judge B "${folder_of[B$s]}" open 200  # an open's reply tells the new folder's state too
  echo "${songs[s]}: $project_id, A at $a, B at ${folder_of[B$s]}"
done

actions=(save save sync sync pull pull publish publish switch both)
for round in $(seq 1 "$rounds"); do
  c=$(pick "A B")
  s=$((RANDOM % 2))
  folder=${folder_of[$c$s]}
  action=${actions[RANDOM % ${#actions[@]}]}
  kill=""
  case "$action" in
    sync | pull | publish)
      if [ $((RANDOM % 5)) -lt 3 ]; then
        # A sync passes a named point only while it finishes a publication.
        if [ $((RANDOM % 2)) = 0 ] && { [ "$action" != sync ] || [ -e "$folder/.tamsel/alternate-publication.json" ]; }; then
          kill=$(pick "$(named_points "$action")")
        else
          kill=step:$(pick "$(journal_steps "$action")")
        fi
      fi ;;
  esac
  act "$c" "$folder" "$action" "$kill"
  line="round $round: $c ${songs[s]}: $action: $verdict"
  if [ -n "$killed" ] && [ "$action" != save ] && [ "$action" != switch ]; then
    # The producer's next request on that folder, to the new helper.
    next=$(pick "save sync pull publish switch")
    act "$c" "$folder" "$next"
    line="$line; then $next: $verdict"
  fi
  killed=""
  echo "$line"
done

# Both computers settle every song as status asks, then a third opens each from the cloud.
round=settle
settle() {
  local c=$1 folder=$2 state
  for attempt in 1 2 3 4 5 6; do
    # Files an idea switch left in the folder (it does not rewrite them) are saved first.
    [ "$(get "$c" /status "$folder")" = 200 ] || fail "status of $folder: $(cat "$work/reply.json")"
    if [ "$(jq '.fileChanges // [] | length' "$work/reply.json")" != 0 ]; then
      save "$c" "$folder" "settled on $c $attempt"
      echo "settle: $c $(basename "$folder"): unsaved changes: $verdict"
    fi
    [ "$(get "$c" /cloud/status "$folder" "$work/status.json")" = 200 ] || fail "cloud status of $folder: $(cat "$work/status.json")"
    state=$(field .state "$work/status.json")
    case "$state" in
      synced) return 0 ;;
      local_ahead | first_push | sync_incomplete) transfer "$c" "$folder" sync ;;
      remote_newer | pull_incomplete | remote_has_history) transfer "$c" "$folder" pull ;;
      diverged)
        # Under a name no idea has: the pool's may be taken on this computer already.
        settled=$((settled + 1))
        publish_name="Settled $settled" transfer "$c" "$folder" publish ;;
      uncheckpointed_changes) save "$c" "$folder" "settled on $c $attempt" ;;
      *) fail "$folder on $c stays $state: $(cat "$work/status.json")" ;;
    esac
    echo "settle: $c $(basename "$folder"): $state: $verdict"
    moved=true
  done
  fail "$folder on $c did not settle: $(cat "$work/status.json")"
}
settled=0
for _ in 1 2 3; do
  moved=false
  for c in A B; do for s in 0 1; do settle "$c" "${folder_of[$c$s]}"; done; done
  [ "$moved" = true ] || break
done
[ "$moved" = false ] || fail "the computers did not settle in three passes"

start_computer C
lost=0
for s in 0 1; do
  project_id=$(jq -r .projectId "${folder_of[A$s]}/.tamsel/remote.json")
  [ "$(post C /cloud/projects/open "$(jq -cn --arg id "$project_id" --arg parent "$work/C/Check" \
    '{projectId: $id, parentFolder: $parent}')")" = 200 ] || fail "the check's open of ${songs[s]}: $(cat "$work/reply.json")"
  opened=$(field .targetProjectRoot)
  judge C "$opened" open 200
  grep -F "${folder_of[A$s]}	" "$work/takes" >"$work/song-takes" || true
  grep -F "${folder_of[B$s]}	" "$work/takes" >>"$work/song-takes" || true
  missing=$(python3 - "$opened" "$work/song-takes" <<'EOF'
import glob, json, os, sys
def records(folder):
    out = {}
    for path in glob.glob(os.path.join(folder, ".tamsel", "commits", "*.json")):
        with open(path) as f:
            record = json.load(f)
        out[record["id"]] = record
    return out
def take(record):
    return record.get("message"), json.dumps(record.get("files"), sort_keys=True)
cloud = records(sys.argv[1])
cloud_takes = {take(r) for r in cloud.values()}
local = {}
for line in open(sys.argv[2]):
    folder, checkpoint, note = line.rstrip("\n").split("\t")
    local.setdefault(folder, records(folder))
    record = local[folder].get(checkpoint)
    if checkpoint in cloud:
        continue
    if record is None or take(record) not in cloud_takes:
        print("%s (%s, %s)" % (checkpoint, note, folder))
EOF
)
  saved=$(wc -l <"$work/song-takes")
  if [ -n "$missing" ]; then
    lost=$((lost + $(printf '%s\n' "$missing" | wc -l)))
    echo "${songs[s]}: takes not in the cloud:" >&2
    printf '  %s\n' "$missing" >&2
  fi
  echo "${songs[s]}: $saved takes saved, $(ls "$opened/.tamsel/commits" | wc -l) checkpoints in the cloud"
done
[ "$lost" = 0 ] || { round=end; fail "$lost takes are not in the cloud"; }

echo "$rounds rounds, $kills kills, $checks replies held to status: every state matched, every take is in the cloud"
for key in "${!tally[@]}"; do echo "  $key: ${tally[$key]}"; done | sort
