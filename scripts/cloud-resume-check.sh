#!/usr/bin/env bash
# Kills the cloud transfer tool with SIGKILL in the middle of a multipart upload, runs it again
# and checks that the second run resumes from the journal (the parts stored before the kill
# are not sent again) and that every object comes back byte for byte.
#   bash scripts/cloud-resume-check.sh <build folder>
# Skips (scripts/missing-tool.sh) when the S3-compatible server's packages are not installed.
set -euo pipefail
build=$(realpath "${1:?usage: cloud-resume-check.sh <build folder>}")
cd "$(dirname "$0")/.."
# shellcheck source=scripts/missing-tool.sh
source scripts/missing-tool.sh
s3rver=tools/fake_cloud/node_modules/.bin/s3rver
[ -x "$s3rver" ] || skip_without_tool "s3rver is not installed (npm ci --prefix tools/fake_cloud)"
work=$(mktemp -d)
pid=
tool=
cleanup() {
  if [ -n "$tool" ]; then kill -9 "$tool" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export PELMO_OBJECT_CACHE_DIR="$work/object-cache" PELMO_OBJECT_LIBRARY_DIR="$work/library"
# One part at a time, so the kill lands between parts of the same upload.
export PELMO_CLOUD_UPLOAD_CONCURRENCY=1 PELMO_CLOUD_MULTIPART_CONCURRENCY=1
mkdir -p "$HOME" "$work/s3"
# The log exists before the server starts: a background job opens its redirect later, and
# reading a missing log would end this script.
: >"$work/s3.log"
"$s3rver" -d "$work/s3" -p 0 -a 127.0.0.1 --silent --configure-bucket pelmo >"$work/s3.log" 2>&1 &
pid=$!
port=
for _ in $(seq 1 600); do
  port=$(sed -n 's/.*S3rver listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/s3.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "s3rver did not start" >&2; exit 1; }
# One file of about 40 MB: five parts of 8 MiB.
"$build/tools/make_project" --sets 1 --files 1 --bytes 40000000 "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" init "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "First groove" "$work/project" >/dev/null
journal="$work/project/.tamsel/sync-journal.json"

"$build/tools/cloud_transfer" "$work/project" "$work/fresh" "127.0.0.1:$port" >"$work/first.log" 2>&1 &
tool=$!
parts=0
for _ in $(seq 1 1200); do
  if [ -f "$journal" ]; then parts=$(grep -c '"partNumber"' "$journal" || true); fi
  [ "$parts" -ge 1 ] && break
  sleep 0.05
done
kill -9 "$tool" 2>/dev/null || true
wait "$tool" 2>/dev/null || true
tool=
parts=$(grep -c '"partNumber"' "$journal" || true)
[ "$parts" -ge 1 ] || { echo "no part was recorded before the kill" >&2; cat "$work/first.log" >&2; exit 1; }
[ "$parts" -lt 5 ] || { echo "the upload finished before the kill ($parts parts)" >&2; exit 1; }
echo "killed with $parts of 5 parts recorded"

"$build/tools/cloud_transfer" "$work/project" "$work/fresh" "127.0.0.1:$port" >"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; exit 1; }
cat "$work/second.log"
grep -q '^resuming transfer' "$work/second.log" || { echo "the second run did not resume" >&2; exit 1; }
grep -q '^verified \([0-9]*\) of \1 objects' "$work/second.log" || { echo "objects did not verify" >&2; exit 1; }
[ ! -f "$journal" ] || { echo "the journal was not cleared" >&2; exit 1; }
