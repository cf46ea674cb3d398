#!/usr/bin/env bash
# The cloud round trip from a terminal, everything on loopback: s3rver, fake_cloud_service and
# `tamsel helper` (signed in through a private Secret Service, as on a producer's computer).
# It makes folder A with a checkpoint, creates a cloud project for it and syncs it, opens the
# cloud project into a new folder B, compares A and B, edits A, saves and syncs again, pulls
# into B and compares again; then both save, A syncs, and B publishes its snapshot as an
# alternate idea, after which the status routes, sync and pull must agree on B at every step.
# Last, each computer syncs while the cloud holds an idea the other published: the idea stays.
# Each step prints one line; the comparisons leave out the store folder (.tamsel). Exits 0 only
# when every step answered as expected.
#   bash scripts/cloud-demo.sh <build folder>
# Exits 77 (skipped) when s3rver or the Secret Service tools are missing.
set -euo pipefail
build=$(realpath "${1:?usage: cloud-demo.sh <build folder>}")
cd "$(dirname "$0")/.."
source scripts/cloud-helper-session.sh
cloud_session_tools || exit $?
if [ -z "${TAMSEL_CLOUD_DEMO_SESSION:-}" ]; then
  # The keyring must live on a bus of its own: run again inside a private session.
  TAMSEL_CLOUD_DEMO_SESSION=1 exec /usr/bin/dbus-run-session -- bash "$0" "$build"
fi
work=$(mktemp -d)
cleanup() {
  cloud_session_stop
  if [ -n "${TAMSEL_CLOUD_DEMO_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
cloud_session_start
# Opening a project asks the system's opener for the DAW; here nothing may start: no display,
# no desktop, no registered applications, and a "browser" that does nothing.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export XDG_DATA_DIRS="$work/data" BROWSER=true
start_helper
tamsel="$build/cmd/tamsel/tamsel"

# request METHOD PATH [BODY]: the reply in $work/reply.json; prints the status code.
request() {
  local args=(-s -o "$work/reply.json" -w '%{http_code}' -X "$1" -H @"$work/token-header")
  [ $# -lt 3 ] || args+=(-H 'Content-Type: application/json' --data "$3")
  curl "${args[@]}" "http://$address$2"
}
# expect STEP STATUS STATE: stops the demo unless the last reply had that status and state.
expect() {
  local state
  state=$(sed -n 's/^{"ok":[a-z]*,"state":"\([^"]*\)".*/\1/p' "$work/reply.json")
  if [ "$2" != "$got" ] || [ "$3" != "$state" ]; then
    echo "$1: expected $2 \"$3\", got $got: $(cat "$work/reply.json")" >&2
    exit 1
  fi
}
# same NAME: compares A and B without their store folders.
same() {
  if diff -r --exclude=.tamsel "$a" "$b" >"$work/diff.txt"; then
    echo "$1: A and B are equal ($(find "$b" -path "$b/.tamsel" -prune -o -type f -print | wc -l) files)"
  else
    echo "$1: A and B differ:" >&2
    head -n 20 "$work/diff.txt" >&2
    exit 1
  fi
}

# The generator writes each sample's absolute path into the sets; a checkpoint keeps sets in their
# portable form (paths relative to the project only), which is what another computer gets. The
# demo writes its sets in that form from the start, so that A and B compare byte for byte.
portable_sets() {
  local set
  for set in "$1"/*.als; do
    gzip -dc "$set" | sed 's|<Path Value="/[^"]*" />|<Path Value="" />|' | gzip -n >"$set.tmp"
    mv "$set.tmp" "$set"
  done
}

a="$work/Studio/Demo Song"
mkdir -p "$work/Studio" "$work/Laptop"
"$build/tools/make_project" --sets 1 --files 3 --bytes 3000000 "$a" >/dev/null
portable_sets "$a"
"$tamsel" init "$a" >/dev/null
"$tamsel" checkpoint -m "First groove" "$a" >/dev/null
echo "folder A: $a, one checkpoint"

got=$(request POST /cloud/projects/create "{\"projectRoot\":\"$a\",\"name\":\"Demo Song\"}")
expect "create" 200 first_push
echo "created cloud project \"Demo Song\" for A"

got=$(request POST /cloud/sync "{\"projectRoot\":\"$a\"}")
expect "first sync" 200 synced
echo "synced A: $(sed -n 's/.*"syncedCheckpoints":\([0-9]*\).*/\1/p' "$work/reply.json") checkpoint(s), $(sed -n 's/.*"uploadedObjects":\([0-9]*\).*/\1/p' "$work/reply.json") object(s) uploaded"

got=$(request POST /cloud/projects/open "{\"projectId\":\"proj_1\",\"parentFolder\":\"$work/Laptop\"}")
expect "open" 200 synced
b=$(sed -n 's/.*"targetProjectRoot":"\([^"]*\)".*/\1/p' "$work/reply.json")
[ -d "$b" ] || { echo "open: no folder in the reply: $(cat "$work/reply.json")" >&2; exit 1; }
echo "opened the cloud project into folder B: $b"
same "after open"

"$build/tools/make_project" --sets 1 --files 3 --bytes 3000000 --edit "$a" >/dev/null
portable_sets "$a"
"$tamsel" checkpoint -m "Faster, with keys" "$a" >/dev/null
got=$(request POST /cloud/sync "{\"projectRoot\":\"$a\"}")
expect "second sync" 200 synced
echo "edited A (tempo 128, a keys track), saved and synced"

got=$(curl -s -o "$work/reply.json" -w '%{http_code}' -G -H @"$work/token-header" --data-urlencode "projectRoot=$b" \
  "http://$address/cloud/status")
expect "status of B" 200 remote_newer
echo "status of B: cloud snapshots are ready"
got=$(request POST /cloud/sync "{\"projectRoot\":\"$b\"}")
expect "sync of B" 409 remote_newer
echo "sync of B: refused alike, the cloud is newer"

got=$(request POST /cloud/pull "{\"projectRoot\":\"$b\",\"openAfterPull\":true}")
expect "pull" 200 synced
echo "pulled into B"
same "after pull"

# Both go on from there: B saves on the laptop, A saves and syncs in the studio. B publishes its
# snapshot as an alternate idea and then shows that idea, with nothing unsaved; its main went back
# to the last snapshot both share, so status, sync and pull agree the cloud is newer, and the pull
# they offer brings B up to date without touching the laptop's take.
head -c 200000 /dev/urandom >"$b/laptop-take.wav"
"$tamsel" checkpoint -m "Laptop take" "$b" >/dev/null
head -c 100000 /dev/urandom >"$a/studio-take.wav"
"$tamsel" checkpoint -m "Studio take" "$a" >/dev/null
got=$(request POST /cloud/sync "{\"projectRoot\":\"$a\"}")
expect "third sync" 200 synced
cloud_status() {
  got=$(curl -s -o "$work/reply.json" -w '%{http_code}' -G -H @"$work/token-header" --data-urlencode "projectRoot=$b" \
    "http://$address/cloud/status")
}
cloud_status
expect "status of B, both changed" 200 diverged
got=$(request POST /cloud/publish-alternate "{\"projectRoot\":\"$b\",\"name\":\"Laptop take\"}")
expect "publish as alternate: the cloud's main is newer, as status says next" 200 remote_newer
got=$(curl -s -o "$work/reply.json" -w '%{http_code}' -G -H @"$work/token-header" --data-urlencode "projectRoot=$b" \
  "http://$address/status")
if [ "$got" != 200 ] || grep -q '"fileChanges"' "$work/reply.json"; then
  echo "status of B after publishing: expected nothing unsaved, got $got: $(cat "$work/reply.json")" >&2
  exit 1
fi
cloud_status
expect "cloud status of B after publishing" 200 remote_newer
got=$(request POST /cloud/sync "{\"projectRoot\":\"$b\"}")
expect "sync of B after publishing" 409 remote_newer
got=$(request POST /cloud/pull "{\"projectRoot\":\"$b\",\"openAfterPull\":true}")
expect "pull of B after publishing" 200 synced
[ -f "$b/laptop-take.wav" ] || { echo "the laptop's take left folder B" >&2; exit 1; }
cloud_status
expect "cloud status of B after the pull" 200 synced
got=$(request POST /cloud/sync "{\"projectRoot\":\"$b\"}")
expect "sync of B after the pull" 200 synced
echo "published B's take as the alternate idea \"Laptop take\"; status, sync and pull agreed at every step"

# Two computers, one idea each: the service moves only the refs a sync names, so an idea one
# computer published stays in the cloud when the other syncs on top, and each is offered the
# other's work. First A saves and syncs beside B's "Laptop take"; then A publishes an idea of its
# own and B saves and syncs. A third folder opened from the cloud holds both ideas.
status_of() {
  got=$(curl -s -o "$work/reply.json" -w '%{http_code}' -G -H @"$work/token-header" --data-urlencode "projectRoot=$1" \
    "http://$address/cloud/status")
}
head -c 100000 /dev/urandom >"$a/studio-take-2.wav"
"$tamsel" checkpoint -m "Studio take 2" "$a" >/dev/null
got=$(request POST /cloud/sync "{\"projectRoot\":\"$a\"}")
expect "sync of A beside B's idea: it says B's idea is new" 200 remote_newer
status_of "$a"
expect "status of A after its sync: B's idea is offered" 200 remote_newer
status_of "$b"
expect "status of B after A's sync" 200 remote_newer
got=$(request POST /cloud/pull "{\"projectRoot\":\"$a\",\"openAfterPull\":true}")
expect "pull of B's idea into A" 200 synced
got=$(request POST /cloud/pull "{\"projectRoot\":\"$b\",\"openAfterPull\":true}")
expect "pull of A's main into B" 200 synced
echo "A synced beside B's idea: the cloud kept it, and A pulled it"

head -c 100000 /dev/urandom >"$a/studio-idea.wav"
"$tamsel" checkpoint -m "Studio idea" "$a" >/dev/null
got=$(request POST /cloud/publish-alternate "{\"projectRoot\":\"$a\",\"name\":\"Studio idea\"}")
expect "publish of A's idea" 200 synced
status_of "$b"
expect "status of B, A's idea in the cloud" 200 remote_newer
head -c 100000 /dev/urandom >"$b/laptop-take-2.wav"
"$tamsel" checkpoint -m "Laptop take 2" "$b" >/dev/null
got=$(request POST /cloud/sync "{\"projectRoot\":\"$b\"}")
expect "sync of B beside A's idea: it says A's idea is new" 200 remote_newer
status_of "$b"
expect "status of B after its sync: A's idea is offered" 200 remote_newer
status_of "$a"
expect "status of A after B's sync" 200 remote_newer
mkdir -p "$work/Third"
got=$(request POST /cloud/projects/open "{\"projectId\":\"proj_1\",\"parentFolder\":\"$work/Third\"}")
expect "open into a third folder" 200 synced
c=$(sed -n 's/.*"targetProjectRoot":"\([^"]*\)".*/\1/p' "$work/reply.json")
ideas=$("$tamsel" ideas list "$c")
for idea in "Laptop take" "Studio idea"; do
  case "$ideas" in *"$idea"*) ;; *) echo "the cloud lost the idea \"$idea\": $ideas" >&2; exit 1 ;; esac
done
echo "B synced beside A's idea: a third folder opened from the cloud holds both ideas"
echo "round trip complete"
