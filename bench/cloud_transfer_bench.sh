#!/usr/bin/env bash
# Cloud transfer benchmark on loopback: the upload and download engines move a generated
# project's objects (about 400 MB by default) to an S3-compatible server and back, verified,
# side by side with curl doing the same PUTs and GETs of the same files to the same server.
# Prints wall times and the engines' peak memory (/usr/bin/time -v). Not run by CI.
# Usage: bench/cloud_transfer_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--work FOLDER]
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: bench/cloud_transfer_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--work FOLDER]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
files=20
bytes=400000000
work_parent="${TMPDIR:-/tmp}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    *) echo "cloud_transfer_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
s3rver=tools/fake_cloud/node_modules/.bin/s3rver
[ -x "$s3rver" ] || npm ci --prefix tools/fake_cloud --no-audit --no-fund >/dev/null
for program in "$build/cmd/tamsel/tamsel" "$build/tools/make_project" "$build/tools/cloud_transfer" /usr/bin/time curl; do
  command -v "$program" >/dev/null || { echo "cloud_transfer_bench: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d "$work_parent/tamsel-cloud-bench.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export PELMO_OBJECT_CACHE_DIR="$work/object-cache" PELMO_OBJECT_LIBRARY_DIR="$work/library"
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

"$build/tools/make_project" --sets 1 --files "$files" --bytes "$bytes" "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" init "$work/project" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "Bench" "$work/project" >/dev/null

# The engines: upload, then download into a fresh store and verify (one run, stage lines timed).
start=$(date +%s.%N)
/usr/bin/time -v -o "$work/engines.time" "$build/tools/cloud_transfer" "$work/project" "$work/fresh" "127.0.0.1:$port" |
  while IFS= read -r line; do
    printf '%8.2f s  %s\n' "$(echo "$(date +%s.%N) - $start" | bc)" "$line"
  done
engines=$(echo "$(date +%s.%N) - $start" | bc)
echo "engines (upload + download + verify): $engines s, peak memory $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/engines.time") kB"

# curl: the same objects (the stored blobs and checkpoint records), one PUT and one GET each,
# 4 at a time like the engines' workers.
mapfile -t list < <(cd "$work" && find project -type f -regextype posix-extended -regex '.*/[0-9a-f]{60,64}(\.json)?')
echo "curl moves ${#list[@]} files, $(cd "$work" && cat "${list[@]}" | wc -c) bytes"
start=$(date +%s.%N)
printf '%s\n' "${list[@]}" | xargs -P 4 -I{} curl -sf -o /dev/null -T "$work/{}" "http://127.0.0.1:$port/pelmo/curl/{}"
put=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
printf '%s\n' "${list[@]}" | xargs -P 4 -I{} curl -sf -o /dev/null "http://127.0.0.1:$port/pelmo/curl/{}"
get=$(echo "$(date +%s.%N) - $start" | bc)
echo "curl, 4 at a time: PUT $put s, GET $get s, together $(echo "$put + $get" | bc) s"
