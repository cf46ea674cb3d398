#!/usr/bin/env bash
# Moves a generated project's objects to an S3-compatible server on loopback and back with the
# cloud engines, and exits 0 only when every downloaded object's hash matches.
#   bash scripts/cloud-transfer-check.sh <build folder>
set -euo pipefail
build=$(realpath "${1:?usage: cloud-transfer-check.sh <build folder>}")
cd "$(dirname "$0")/.."
if [ ! -x tools/fake_cloud/node_modules/.bin/s3rver ]; then
  npm ci --prefix tools/fake_cloud --no-audit --no-fund >/dev/null
fi
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export PELMO_OBJECT_CACHE_DIR="$work/object-cache" PELMO_OBJECT_LIBRARY_DIR="$work/library"
mkdir -p "$HOME" "$work/s3"
# The log exists before the server starts: a background job opens its redirect later, and
# reading a missing log would end this script.
: >"$work/s3.log"
tools/fake_cloud/node_modules/.bin/s3rver -d "$work/s3" -p 0 -a 127.0.0.1 --silent --configure-bucket pelmo \
  >"$work/s3.log" 2>&1 &
pid=$!
port=
for _ in $(seq 1 600); do
  port=$(sed -n 's/.*S3rver listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/s3.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "s3rver did not start" >&2; exit 1; }
# Files of about 13 MB go up as multipart uploads, the set and the records as single PUTs.
"$build/tools/make_project" --sets 1 --files 3 --bytes 40000000 "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" init "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "First groove" "$work/project" >/dev/null
"$build/tools/cloud_transfer" "$work/project" "$work/fresh" "127.0.0.1:$port"
