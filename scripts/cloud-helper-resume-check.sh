#!/usr/bin/env bash
# Kills the real helper with SIGKILL in the middle of a sync's multipart upload, starts it again
# and syncs: the same upload session must go on, no part the journal recorded may be sent again,
# and the sync must finish. Everything runs on loopback: s3rver, fake_cloud_service (--plain)
# and `tamsel helper`, whose account credential sits in a private Secret Service (a session bus
# of its own and gnome-keyring-daemon with a fresh keyring under a temporary HOME).
#   bash scripts/cloud-helper-resume-check.sh <build folder>
# Exits 77 (skipped) when s3rver or the Secret Service tools are missing.
set -euo pipefail
build=$(realpath "${1:?usage: cloud-helper-resume-check.sh <build folder>}")
cd "$(dirname "$0")/.."
s3rver=$PWD/tools/fake_cloud/node_modules/.bin/s3rver
[ -x "$s3rver" ] || { echo "s3rver is not installed (npm ci --prefix tools/fake_cloud)"; exit 77; }
for tool in /usr/bin/dbus-run-session /usr/bin/gnome-keyring-daemon /usr/bin/secret-tool; do
  [ -x "$tool" ] || { echo "$tool is missing"; exit 77; }
done
if [ -z "${TAMSEL_RESUME_CHECK_SESSION:-}" ]; then
  # The keyring must live on a bus of its own: run again inside a private session.
  TAMSEL_RESUME_CHECK_SESSION=1 exec /usr/bin/dbus-run-session -- bash "$0" "$build"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export PELMO_OBJECT_CACHE_DIR="$work/object-cache" PELMO_OBJECT_LIBRARY_DIR="$work/library"
export PELMO_HELPER_LOG="$work/helper.log"
# One part at a time, so the kill lands between parts of the same upload.
export PELMO_CLOUD_UPLOAD_CONCURRENCY=1 PELMO_CLOUD_MULTIPART_CONCURRENCY=1
mkdir -p "$HOME" "$work/s3" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Waits until the file has a line matching the pattern, printing that line.
wait_for() {
  local file=$1 pattern=$2 _
  for _ in $(seq 1 600); do
    if grep -q -- "$pattern" "$file" 2>/dev/null; then grep -m1 -- "$pattern" "$file"; return 0; fi
    sleep 0.05
  done
  echo "timed out waiting for \"$pattern\" in $file" >&2
  cat "$file" >&2
  return 1
}

echo tamsel-check | /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
pids+=($!)
"$s3rver" -d "$work/s3" -p 0 -a 127.0.0.1 --configure-bucket pelmo >"$work/s3.log" 2>&1 &
pids+=($!)
port=$(wait_for "$work/s3.log" 'S3rver listening' | sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p')
"$build/tools/fake_cloud_service/fake_cloud_service" --plain --storage "127.0.0.1:$port" --part-size 5242880 \
  --log "$work/actions.log" --credential "$work/credential.json" >"$work/service.log" 2>&1 &
pids+=($!)
export PELMO_APP_URL
PELMO_APP_URL=$(wait_for "$work/service.log" 'listening on' | sed -n 's|.*listening on \(http://[0-9.:]*\).*|\1|p')
stored=
for _ in $(seq 1 100); do
  if /usr/bin/secret-tool store --label="Pelmo Helper Account" service "Pelmo Helper Account" account default \
    <"$work/credential.json" 2>"$work/secret.log"; then stored=1; break; fi
  sleep 0.1
done
[ -n "$stored" ] || { echo "the Secret Service did not answer: $(cat "$work/secret.log")"; exit 77; }

# One file of about 40 MB: eight parts of 5 MiB. The project is linked to the fake's project.
"$build/tools/make_project" --sets 1 --files 1 --bytes 40000000 "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" init "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "First groove" "$work/project" >/dev/null
store="$work/project/.tamsel"
printf '{"projectId":"proj_1","ownerUsername":"producer","projectSlug":"song","projectName":"Song","visibility":"private","linkedAt":"2026-01-01T00:00:00Z"}\n' \
  >"$store/remote.json"
chmod 600 "$store/remote.json"
journal="$store/sync-journal.json"

helper=
start_helper() {
  : >"$PELMO_HELPER_LOG"
  "$build/cmd/tamsel/tamsel" helper -addr 127.0.0.1:0 >>"$work/helper.out" 2>&1 &
  helper=$!
  pids+=("$helper")
  address=$(wait_for "$PELMO_HELPER_LOG" 'listening on' | sed -n 's|.*listening on http://\([0-9.:]*\).*|\1|p')
  # The helper's token goes to curl in a file, never on a command line.
  printf 'X-Pelmo-Helper-Token: %s\n' "$(cat "$XDG_CONFIG_HOME/Pelmo/helper-token")" >"$work/token-header"
}
sync_request() {
  curl -s -o "$1" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
    --data "{\"projectRoot\":\"$work/project\"}" "http://$address/cloud/sync"
}

start_helper
sync_request "$work/first.json" >"$work/first.status" &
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
status=$(sync_request "$work/second.json")
[ "$status" = 200 ] || { echo "the second sync answered $status: $(cat "$work/second.json")" >&2; exit 1; }
grep -q '"state":"synced"' "$work/second.json" || { echo "not synced: $(cat "$work/second.json")" >&2; exit 1; }
[ ! -f "$journal" ] || { echo "the journal was not cleared" >&2; exit 1; }

# The fake's log: the last plan carried the killed session and its recorded parts, and the sync
# completed under that session.
last_plan=$(grep '"action":"planSync"' "$work/actions.log" | tail -n 1)
case "$last_plan" in *"\"uploadSessionId\":\"$session\""*) ;; *)
  echo "the resumed plan did not carry session $session: $last_plan" >&2; exit 1 ;;
esac
grep '"action":"completeSync"' "$work/actions.log" | grep -q "\"uploadSessionId\":\"$session\"" ||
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
