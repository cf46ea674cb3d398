#!/usr/bin/env bash
# The main job of a fresh build: a producer's day with tamsel on a generated project folder.
# It writes a project (an Ableton set made by the test set builder, a few recorded takes, and
# one loop kept outside the folder so that the checkpoint bundles it), prints the set model that
# `tamsel inspect` reads, initialises checkpoint storage, saves a checkpoint, edits the set,
# shows the status with its change sentences, saves again, lists the history and restores the
# first checkpoint into a new folder. Then it starts the local helper API that the plug-in talks
# to, asks it for its health, saves a checkpoint and reads the status and history over HTTP, and
# stops it with SIGTERM. Every step it shows fails the demo when it fails: a command that exits
# non-zero, a command or request whose answer lacks what the step asks for (the edit's sentences,
# both checkpoints in the history, the first checkpoint's tempo in the restored set, the project in
# the plug-in's state), a request the helper refuses, and a save or status that tells of files left
# out of checkpoints (nothing in its project is left out).
# Usage: scripts/demo.sh BUILD_DIR   (a CMake build folder in which tamsel and tools are built)
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: scripts/demo.sh BUILD_DIR" >&2
  exit 2
fi
if [ ! -d "$1" ]; then
  echo "demo: build folder $1 does not exist; build first (see README.md)" >&2
  exit 1
fi
build=$(cd "$1" && pwd)
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
for program in "$tamsel" "$make_project"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (see README.md)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-demo.XXXXXX")
helper_pid=""
current_step=""
cleanup() {
  local code=$?
  if [ "$code" -ne 0 ] && [ -n "$current_step" ]; then echo "demo: failed at the step \"$current_step\"" >&2; fi
  if [ -n "$helper_pid" ]; then kill "$helper_pid" 2>/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT
# Keep the demo away from the real home folder and the user's object cache.
export HOME="$work/home"
export PELMO_OBJECT_CACHE_DIR="$work/cache"
export PELMO_OBJECT_LIBRARY_DIR="$work/library"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export PELMO_HELPER_LOG="$work/helper.log"
mkdir -p "$HOME"

project="$work/Demo Song Project"
loops="$work/Shared Loops"
# The same layout both times; --edit rewrites only the set.
generate() { "$make_project" --sets 1 --files 4 --bytes 400000 --outside "$loops" "$@" "$project" >/dev/null; }

step() {
  current_step="$*"
  echo
  echo "== $*"
}

# Fails the demo when an output holds a notice (lines matching the pattern): the demo's project
# holds nothing that a checkpoint leaves out (the outside loop is bundled), so any notice is one
# about files that are not the producer's, the store's own. show_without_notices prints it first.
# Outputs go to grep as a here-string: under pipefail, a grep -q that stops at the first match
# would make printf's pipe fail on an output of a megabyte or more, and the match count as none.
refuse_notices() {  # pattern output
  if grep -qE "$1" <<<"$2"; then
    echo "demo: a notice where none is due (above)" >&2
    exit 1
  fi
}
show_without_notices() {  # pattern output
  printf '%s\n' "$2"
  refuse_notices "$1" "$2"
}
# Fails the demo when an output lacks a line the step promises (a fixed text).
expect_line() {  # text output
  if ! grep -qF -- "$1" <<<"$2"; then
    echo "demo: the output lacks \"$1\"" >&2
    exit 1
  fi
}

generate
step "Project folder (one loop lives outside it, in $loops)"
(cd "$project" && find . -type f | sort)

step "tamsel inspect Song.als (the set model tamsel reads from the set)"
"$tamsel" inspect --project-root "$project" "$project/Song.als"

step "tamsel init"
"$tamsel" init "$project"

# A command's output is taken before it is shown: set -e sees its exit status only that way.
step "tamsel checkpoint -m \"First groove\""
out=$("$tamsel" checkpoint -m "First groove" "$project")
show_without_notices '^Notice: ' "$out"
first_id=$(printf '%s\n' "$out" | sed -n 's/^Saved checkpoint //p')
if [ -z "$first_id" ]; then
  echo "demo: the checkpoint named no id" >&2
  exit 1
fi

step "The producer edits the set (tempo, volumes, a new keys track, a changed bass note)"
generate --edit

# A status has no note of its own: its "Note:" lines are notices.
step "tamsel status"
out=$("$tamsel" status "$project")
show_without_notices '^Note: ' "$out"
expect_line "Tempo changed from 120 BPM to 128 BPM." "$out"
expect_line 'Added midi track "Keys".' "$out"

step "tamsel save -m \"Faster, with keys\""
out=$("$tamsel" save -m "Faster, with keys" "$project")
show_without_notices '^Notice: ' "$out"
expect_line "Tempo changed from 120 BPM to 128 BPM." "$out"

step "tamsel status"
out=$("$tamsel" status "$project")
show_without_notices '^Note: ' "$out"
expect_line "No project changes detected." "$out"

step "tamsel history"
out=$("$tamsel" history "$project")
printf '%s\n' "$out"
# Newest first: the second save's line, then the first's.
if [ "$(sed -n 's/.*  //p' <<<"$out" | tr '\n' '|')" != "Faster, with keys|First groove|" ]; then
  echo "demo: the history does not list the two checkpoints, newest first" >&2
  exit 1
fi

step "Files of the latest checkpoint (the outside loop is bundled; the working folder is unchanged)"
head_id=$(tr -d '[:space:]' <"$project/.tamsel/refs/main")
# File entries are the records with "path", "blob" and "size" on consecutive lines.
files=$(awk -F'"' '/"path":/ { path = $4; n = NR } /"size":/ && NR == n + 2 { gsub(/[^0-9]/, "", $3); print "  " path " (" $3 " bytes)" }' \
  "$project/.tamsel/commits/${head_id#sha256:}.json")
printf '%s\n' "$files"
if [ -z "$files" ]; then
  echo "demo: no file entries in the checkpoint's record" >&2
  exit 1
fi

restored="$work/Demo Song - First Groove"
step "tamsel restore --to \"$restored\" \"$project\" $first_id (the first checkpoint, into a new folder)"
"$tamsel" restore --to "$restored" "$project" "$first_id"
(cd "$restored" && find . -type f | sort)
echo "The restored set plays its samples from the new folder:"
gzip -dc "$restored/Song.als" | grep -o '<RelativePath Value="[^"]*"' | sort -u | sed 's/^/  /'
# The first checkpoint is the set before the edit: 120 BPM, where the latest is 128.
out=$("$tamsel" inspect --project-root "$restored" "$restored/Song.als")
if ! grep -qE '"tempo": "120"' <<<"$out"; then
  echo "demo: the restored set is not the first checkpoint's (its tempo is not 120 BPM)" >&2
  exit 1
fi
echo "Its tempo is the first checkpoint's: 120 BPM."

step "tamsel helper -addr 127.0.0.1:0 (the local API of the plug-in, on a free port)"
"$tamsel" helper -addr 127.0.0.1:0 &
helper_pid=$!
for _ in $(seq 1 100); do
  if grep -q 'listening on' "$PELMO_HELPER_LOG" 2>/dev/null; then break; fi
  sleep 0.1
done
address=$(sed -n 's|.*listening on http://\([0-9.:]*\).*|\1|p' "$PELMO_HELPER_LOG" | head -n 1)
if [ -z "$address" ]; then
  echo "demo: the helper did not start; its log:" >&2
  cat "$PELMO_HELPER_LOG" >&2
  exit 1
fi
# A helper off the plug-in's port names its token file for its address, unless the environment names it.
token_file="${PELMO_HELPER_TOKEN_FILE:-$XDG_CONFIG_HOME/Pelmo/helper-token-${address/:/-}}"
echo "listening on $address; token in $token_file"
# The token goes into a curl config file only this user can read, never onto a command line.
curl_config="$work/helper-curl.conf"
(umask 077 && printf 'header = "X-Pelmo-Helper-Token: %s"\n' "$(cat "$token_file")" >"$curl_config")
# Asks the helper (the arguments after the first are curl's), shows its reply and keeps it in
# reply; fails the demo when the request is refused (a status of 400 or more, as a wrong token
# gets) or the reply does not match the first argument (an extended regex).
reply=""
api() {  # expected curl-arguments...
  local expected=$1 answer code
  shift
  answer=$(curl -sS -K "$curl_config" -w '\n%{http_code}' "$@")
  code=${answer##*$'\n'}
  reply=${answer%$'\n'*}
  reply=${reply%$'\n'}
  printf '%s\n' "$reply"
  if [ "$code" -ge 400 ] || [ "$code" -lt 200 ]; then
    echo "demo: the helper refused the request (HTTP $code)" >&2
    exit 1
  fi
  if ! grep -qE "$expected" <<<"$reply"; then
    echo "demo: the reply (HTTP $code) lacks $expected" >&2
    exit 1
  fi
}

step "GET /health"
api '"ok": ?true' "http://$address/health"

step "The producer adds a lyrics sheet; POST /checkpoint"
printf 'Verse 1: ...\n' >"$project/Lyrics.txt"
api '"id": ?"sha256:' -H 'Content-Type: application/json' \
  --data "{\"projectRoot\": \"$project\", \"message\": \"Lyrics sheet\"}" "http://$address/checkpoint"
refuse_notices '"notices"' "$reply"

step "GET /status (nothing changed since that checkpoint)"
api '"latestId": ?"sha256:' -G --data-urlencode "projectRoot=$project" "http://$address/status"
refuse_notices '"notices"' "$reply"

step "GET /history?summary=true"
api 'Lyrics sheet' -G --data-urlencode "projectRoot=$project" --data-urlencode "summary=true" "http://$address/history"

step "SIGTERM: the helper drains and exits"
kill -TERM "$helper_pid"
status=0
wait "$helper_pid" || status=$?
helper_pid=""
echo "exit status $status"
grep -E 'received|drained|stopped' "$PELMO_HELPER_LOG"
if [ "$status" -ne 0 ]; then
  echo "demo: the helper did not exit cleanly on SIGTERM" >&2
  exit 1
fi

# The Pelmo plug-in: the built VST3 loaded by the project's small VST3 host, which binds it to the
# demo project through the plug-in's saved state and prints the state chunk a DAW would keep.
pelmo_host="$build/plugin/testhost/pelmo_test_host"
pelmo_bundle=$(find "$build/plugin/Pelmo_artefacts" -maxdepth 3 -type d -name Pelmo.vst3 2>/dev/null | head -n 1)
if [ -x "$pelmo_host" ] && [ -n "$pelmo_bundle" ]; then
  step "The Pelmo plug-in ($pelmo_bundle) in a VST3 host: its state chunk, bound to the project"
  out=$("$pelmo_host" "$pelmo_bundle" print-state "$project")
  printf '%s\n' "$out"
  expect_line "projectFolder=\"$project\"" "$out"
else
  echo
  echo "demo: the Pelmo plug-in was not built (configure with -DTAMSEL_BUILD_PLUGIN=ON)" >&2
fi
