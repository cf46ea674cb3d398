#!/usr/bin/env bash
# Cloud sync benchmark on loopback, through the real helper: POST /cloud/sync of a generated
# project (about 400 MB by default) against fake_cloud_service and s3rver, a re-sync after one
# set changed, and POST /cloud/projects/open into a new folder, side by side with curl PUTting
# and GETting the same files on the same server (one curl -Z keeping 4 transfers going, like
# the helper's workers; with objects of twice the part size or more, curl also follows the
# service's multipart plan; the downloads are timed again 6 at a time, as the helper downloads).
# Prints wall times and the helper's peak resident memory (VmHWM) after each step, the sync
# journal's writes per 1,000 objects of the first sync and the finalization requests it sent,
# and, last, how often the journal's byte count moved while one 12 MB sample went up at 1.5 MB/s
# (and a second one in the next sync of the same helper) and came down at 1.5 MB/s into a new
# folder (a session of its own whose transfers pass through scripts/throttle-proxy.py). Not run by
# CI; use a Release build. The many-objects workload: --files 300 --bytes 193000000 (about 310
# stored objects). --finalize-delay MS makes the fake service take that long over each
# finalization request, as a distant service does.
# Usage: bench/cloud_sync_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--part-size BYTES] [--work FOLDER]
#        [--finalize-delay MS]
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: bench/cloud_sync_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--part-size BYTES] [--work FOLDER]" \
    "[--finalize-delay MS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
args=("$@")
files=20
bytes=400000000
part_size=8388608
work_parent="${TMPDIR:-/tmp}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --part-size) part_size=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    --finalize-delay) export CLOUD_SESSION_FINALIZE_DELAY=$2; shift 2 ;;
    *) echo "cloud_sync_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
[ -x tools/fake_cloud/node_modules/.bin/s3rver ] || npm ci --prefix tools/fake_cloud --no-audit --no-fund >/dev/null
source scripts/cloud-helper-session.sh
cloud_session_tools
if [ -z "${TAMSEL_SYNC_BENCH_SESSION:-}" ]; then
  # The helper's keyring lives on a private session bus.
  TAMSEL_SYNC_BENCH_SESSION=1 exec /usr/bin/dbus-run-session -- bash "$0" "$build" "${args[@]}"
fi
work=$(mktemp -d "$work_parent/tamsel-sync-bench.XXXXXX")
watcher=
cleanup() {
  # A watcher left running would hold the caller's output open.
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  cloud_session_stop
  rm -rf -- "$work"
}
trap cleanup EXIT
cloud_session_start "$part_size"
# watch_journal FOLDER OUT: once OUT.ready exists, counts the renames onto FOLDER/sync-journal.json (each journal write
# ends with one) and reads the journal's byte count as each one lands, until FOLDER/.stop-watch exists. A change is timed
# by the journal's status-change time, which its rename sets: when it landed, not when the watcher, on a busy machine,
# got round to looking. Each sample also keeps the journal's modification time: when its write put the content down,
# before the flush that precedes the rename.
# FOLDER may be a pattern for a folder still to be made (a project being opened): the watch begins when it appears.
watch_journal() {
  python3 - "$1" "$2" <<'PY' &
import ctypes, glob, json, os, select, struct, sys, time
pattern, out = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL("libc.so.6", use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK)
found = glob.glob(pattern)
if not found:
    open(out + ".ready", "w").close()
while not found:
    time.sleep(0.002)
    found = glob.glob(pattern)
folder = found[0]
libc.inotify_add_watch(fd, folder.encode(), 0x00000080 | 0x00000100)  # IN_MOVED_TO, IN_CREATE
open(out + ".ready", "w").close()
writes, samples, last, stopping = 0, [], None, False
while not stopping:
    ready, _, _ = select.select([fd], [], [], 1.0)
    if not ready:
        continue
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        continue
    moved, i = 0, 0
    while i < len(data):
        _, mask, _, size = struct.unpack_from("iIII", data, i)
        name = data[i + 16:i + 16 + size].rstrip(b"\0")
        if mask & 0x00000080 and name == b"sync-journal.json":
            moved += 1
        stopping = stopping or name == b".stop-watch"
        i += 16 + size
    if not moved:
        continue
    writes += moved
    try:
        with open(os.path.join(folder, "sync-journal.json")) as f:
            status = os.fstat(f.fileno())
            j = json.load(f)
    except (OSError, ValueError):
        continue
    state = (j.get("completedBytes", 0), j.get("totalBytes", 0))
    if state != last:
        samples.append((status.st_ctime_ns / 1e9, state[0], state[1], status.st_mtime_ns / 1e9))
        last = state
with open(out, "w") as f:
    json.dump({"writes": writes, "samples": samples}, f)
PY
  watcher=$!
  # On a loaded machine the watcher can take seconds to start: the transfer waits for it.
  while [ ! -e "$2.ready" ]; do sleep 0.02; done
}
stop_watch() {  # FOLDER (or the pattern given to watch_journal)
  local folder
  for folder in $1; do touch "$folder/.stop-watch"; done
  wait "$watcher"
  watcher=
  for folder in $1; do rm -f "$folder/.stop-watch"; done
}
# Opening a project asks the system's opener for the DAW: nothing may start here.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export XDG_DATA_DIRS="$work/data" BROWSER=true

project="$work/project"
"$build/tools/make_project" --sets 1 --files "$files" --bytes "$bytes" "$project" >"$work/sets.txt"
"$build/cmd/tamsel/tamsel" init "$project" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "Bench" "$project" >/dev/null

now() { date +%s.%N; }
peak_mib() { awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$helper/status"; }
# The helper's processor time so far (user and system), in seconds.
cpu_s() { awk -v tick="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / tick }' "/proc/$helper/stat"; }
# The helper's input and output so far: bytes it passed to write calls (wchar) or read (rchar),
# and bytes it sent to storage (write_bytes; a clone sends none).
io_bytes() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$helper/io"; }
timed_sync() {  # NAME FOLDER
  local start status
  start=$(now)
  status=$(sync_request "$work/$1.json" "$2")
  elapsed=$(echo "$(now) - $start" | bc)
  [ "$status" = 200 ] || { echo "sync answered $status: $(cat "$work/$1.json")" >&2; exit 1; }
}

start_helper
# Creates the cloud project for the folder and links it, as the plug-in does.
status=$(curl -s -o "$work/create.json" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
  --data "{\"projectRoot\":\"$project\",\"name\":\"Bench\"}" "http://$address/cloud/projects/create")
[ "$status" = 200 ] || { echo "create answered $status: $(cat "$work/create.json")" >&2; exit 1; }
echo "helper at start: $(peak_mib) MiB peak"
cpu_before=$(cpu_s)
finalizations_before=$(grep -c '"finalizeUploadedObjects"' "$work/actions.log" || true)
watch_journal "$project/.tamsel" "$work/first-watch.json"
timed_sync first "$project"
first=$elapsed
stop_watch "$project/.tamsel"
objects=$(sed -n 's/.*"uploadedObjects":\([0-9]*\).*/\1/p' "$work/first.json")
echo "first sync: $first s, helper peak $(peak_mib) MiB, helper processor time $(echo "$(cpu_s) - $cpu_before" | bc) s"
echo "first sync: $objects objects, $(( $(grep -c '"finalizeUploadedObjects"' "$work/actions.log" || true) - finalizations_before ))" \
  "finalization requests, $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["writes"])' "$work/first-watch.json")" \
  "journal writes ($(python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["writes"] * 1000 / max(1, int(sys.argv[2]))))' \
  "$work/first-watch.json" "${objects:-0}") per 1,000 objects)"

"$build/tools/make_project" --sets 1 --files "$files" --bytes "$bytes" --edit "$project" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "Edit" "$project" >/dev/null
set_bytes=$(stat -c %s "$(head -n 1 "$work/sets.txt")")
before=$(grep -c 'Stored\|PUT' "$work/s3.log" || true)
timed_sync second "$project"
echo "re-sync after one set changed: $elapsed s, helper peak $(peak_mib) MiB, set $set_bytes bytes," \
  "$(( $(grep -c 'Stored\|PUT' "$work/s3.log" || true) - before )) storage writes"

# curl: the stored objects (blobs and checkpoint records) the first sync moved, one PUT each, by
# one curl process keeping 4 transfers going (-Z --parallel-max 4), as the helper's workers do.
mapfile -t list < <(cd "$work" && find project -type f -regextype posix-extended -regex '.*/[0-9a-f]{60,64}(\.json)?')
total=$(cd "$work" && cat "${list[@]}" | wc -c)
for f in "${list[@]}"; do
  printf 'upload-file = "%s"\nurl = "http://127.0.0.1:%s/pelmo/curl/%s"\noutput = "/dev/null"\n' "$work/$f" "$storage_port" "$f"
done >"$work/curl-put.conf"
for f in "${list[@]}"; do
  printf 'url = "http://127.0.0.1:%s/pelmo/curl/%s"\noutput = "/dev/null"\n' "$storage_port" "$f"
done >"$work/curl-get.conf"
start=$(now)
curl -sf --no-progress-meter -Z --parallel-max 4 -K "$work/curl-put.conf"
put=$(echo "$(now) - $start" | bc)
echo "curl -Z PUT of ${#list[@]} files, $total bytes, 4 at a time: $put s; first sync / curl = $(echo "scale=2; $first / $put" | bc)"

# curl again, with the upload plan the service gave the helper: objects of twice the part size
# or more go up as multipart uploads (create, the parts 4 at a time, complete), 4 objects at a
# time, the rest whole. The parts are cut into files beforehand, outside the timing.
mkdir -p "$work/parts"
: >"$work/whole-jobs"
big=()
for f in "${list[@]}"; do
  size=$(stat -c %s "$work/$f")
  if [ "$size" -ge $((2 * part_size)) ]; then
    name=$(basename "$f")
    mkdir -p "$work/parts/$name"
    split -b "$part_size" -d -a 4 "$work/$f" "$work/parts/$name/"
    big+=("$name")
  else
    echo "$f" >>"$work/whole-jobs"
  fi
done
multipart_one() {  # folder of one object's parts, storage address of the object
  local id part n
  id=$(curl -sf -X POST "$2?uploads" | sed -n 's|.*<UploadId>\(.*\)</UploadId>.*|\1|p')
  for part in "$1"/[0-9][0-9][0-9][0-9]; do echo "$part $((10#${part##*/} + 1))"; done |
    xargs -P 4 -L 1 sh -c 'curl -sf -D "$2.headers" -o /dev/null -T "$2" "$0?partNumber=$3&uploadId=$1"' "$2" "$id"
  {
    echo "<CompleteMultipartUpload>"
    for part in "$1"/[0-9][0-9][0-9][0-9]; do
      n=$((10#${part##*/} + 1))
      echo "<Part><PartNumber>$n</PartNumber><ETag>$(sed -n 's/^[Ee][Tt][Aa][Gg]: *\([^\r]*\).*/\1/p' "$part.headers")</ETag></Part>"
    done
    echo "</CompleteMultipartUpload>"
  } >"$1.xml"
  curl -sf -o /dev/null -X POST --data-binary @"$1.xml" "$2?uploadId=$id"
}
export -f multipart_one
base="http://127.0.0.1:$storage_port/pelmo/curl-multipart"
if [ "${#big[@]}" -gt 0 ]; then
  start=$(now)
  printf '%s\n' "${big[@]}" | xargs -P 4 -I{} bash -c 'multipart_one "$0/{}" "$1/{}"' "$work/parts" "$base"
  xargs -P 4 -I{} curl -sf -o /dev/null -T "$work/{}" "$base/{}" <"$work/whole-jobs"
  multipart=$(echo "$(now) - $start" | bc)
  for name in "${big[@]}"; do
    [ "$(curl -sfI "$base/$name" | sed -n 's/^[Cc]ontent-[Ll]ength: *\([0-9]*\).*/\1/p')" = "$(cat "$work/parts/$name"/[0-9][0-9][0-9][0-9] | wc -c)" ] ||
      { echo "curl's multipart upload of $name did not complete" >&2; exit 1; }
  done
  echo "curl with the same plan (${#big[@]} multipart uploads in parts of $part_size bytes): $multipart s;" \
    "first sync / curl = $(echo "scale=2; $first / $multipart" | bc)"
fi

# Open into a new folder: the cloud project pulled into a fresh folder through the helper.
mkdir -p "$work/Laptop"
cpu_before=$(cpu_s)
wchar_before=$(io_bytes wchar)
rchar_before=$(io_bytes rchar)
stored_before=$(io_bytes write_bytes)
start=$(now)
status=$(curl -s -o "$work/open.json" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
  --data "{\"projectId\":\"$(sed -n 's/.*"projectId":"\([^"]*\)".*/\1/p' "$project/.tamsel/remote.json")\",\"parentFolder\":\"$work/Laptop\"}" \
  "http://$address/cloud/projects/open")
opened=$(echo "$(now) - $start" | bc)
[ "$status" = 200 ] || { echo "open answered $status: $(cat "$work/open.json")" >&2; exit 1; }
echo "open into a new folder: $opened s, helper peak $(peak_mib) MiB, $(du -sb "$work/Laptop" | cut -f1) bytes in the folder"
echo "open, helper: processor time $(echo "$(cpu_s) - $cpu_before" | bc) s, written $(( $(io_bytes wchar) - wchar_before ))" \
  "bytes ($(( $(io_bytes write_bytes) - stored_before )) to storage), read $(( $(io_bytes rchar) - rchar_before )) bytes"
start=$(now)
curl -sf --no-progress-meter -Z --parallel-max 4 -K "$work/curl-get.conf"
get=$(echo "$(now) - $start" | bc)
echo "curl -Z GET of the same ${#list[@]} files, 4 at a time: $get s; open / curl = $(echo "scale=2; $opened / $get" | bc)"
# The helper downloads 6 at a time (uploads 4): curl again with the same concurrency.
start=$(now)
curl -sf --no-progress-meter -Z --parallel-max 6 -K "$work/curl-get.conf"
get=$(echo "$(now) - $start" | bc)
echo "curl -Z GET of the same ${#list[@]} files, 6 at a time as the helper: $get s; open / curl = $(echo "scale=2; $opened / $get" | bc)"
# curl's GETs above keep nothing (their output is /dev/null), while the open keeps every byte twice
# (in the snapshot library and in the new folder) and flushes both. For scale: the same GETs, 6 at
# a time, written to files, and those files flushed once at the end.
for f in "${list[@]}"; do
  printf 'url = "http://127.0.0.1:%s/pelmo/curl/%s"\noutput = "%s/curl-kept/%s"\n' "$storage_port" "$f" "$work" "$(basename "$f")"
done >"$work/curl-get-kept.conf"
mkdir -p "$work/curl-kept"
sync -f "$work/curl-kept"
start=$(now)
curl -sf --no-progress-meter -Z --parallel-max 6 -K "$work/curl-get-kept.conf"
sync -f "$work/curl-kept"
kept=$(echo "$(now) - $start" | bc)
echo "curl -Z GET of the same ${#list[@]} files into files, 6 at a time, flushed: $kept s; open / that = $(echo "scale=2; $opened / $kept" | bc)"
rm -rf "$work/curl-kept"

# Progress of one 12 MB sample going up at 1.5 MB/s, then coming down at 1.5 MB/s as the project is
# opened into a new folder: the longest time the journal's byte count stood still while the
# sample was under way. The steps above leave hundreds of megabytes to be written back: each step
# below starts after a sync, so that its journal's flushes do not queue behind that writeback.
cloud_session_stop
sync
export CLOUD_SESSION_THROTTLE="$work/rate" CLOUD_SESSION_RECEIVE_BUFFER=65536
cloud_session_start "$part_size"
start_helper
small="$work/progress"
# A set beside the sample, so that the project opens.
"$build/tools/make_project" --sets 1 --files 1 --bytes 100000 "$small" >/dev/null
mkdir -p "$small/Samples"
head -c 12000000 /dev/urandom >"$small/Samples/Long Take.wav"
"$build/cmd/tamsel/tamsel" init "$small" >/dev/null
"$build/cmd/tamsel/tamsel" checkpoint -m "Take" "$small" >/dev/null
status=$(curl -s -o "$work/create-progress.json" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
  --data "{\"projectRoot\":\"$small\",\"name\":\"Progress\"}" "http://$address/cloud/projects/create")
[ "$status" = 200 ] || { echo "create answered $status: $(cat "$work/create-progress.json")" >&2; exit 1; }
# still_spell WATCH_FILE TEXT: the byte count's moves and longest still spell while 12 MB were under way, and the
# longest time between the starts of those writes (a longer spell than that is a write's own flush, waiting on the disk).
still_spell() {
  python3 - "$1" "$2" <<'PY'
import json, sys
samples = json.load(open(sys.argv[1]))["samples"]
moving = [(landed, begun) for landed, done, total, begun in samples if total >= 12000000 and 0 < done < total]
longest = lambda k: 1000 * max((b[k] - a[k] for a, b in zip(moving, moving[1:])), default=float("nan"))
print("%s, byte count moved %d times, longest still %.0f ms (writes begun at most %.0f ms apart)" %
      (sys.argv[2], len(moving), longest(0), longest(1)))
PY
}
echo 1500000 >"$CLOUD_SESSION_THROTTLE"
sync
watch_journal "$small/.tamsel" "$work/progress-watch.json"
timed_sync progress "$small"
stop_watch "$small/.tamsel"
still_spell "$work/progress-watch.json" "12 MB sample at 1.5 MB/s: sync $elapsed s"
# A second take and a second sync by the same helper, whose connections are kept from the first.
head -c 12000000 /dev/urandom >"$small/Samples/Second Take.wav"
"$build/cmd/tamsel/tamsel" checkpoint -m "Second take" "$small" >/dev/null
sync
watch_journal "$small/.tamsel" "$work/second-watch.json"
timed_sync second-progress "$small"
stop_watch "$small/.tamsel"
still_spell "$work/second-watch.json" "second 12 MB sample at 1.5 MB/s: sync $elapsed s"
# The same sample downloaded: uploads at full speed, replies paced.
echo "0 1500000" >"$CLOUD_SESSION_THROTTLE"
mkdir -p "$work/Opened"
sync
watch_journal "$work/Opened/*/.tamsel" "$work/open-watch.json"
start=$(now)
status=$(curl -s -o "$work/open-progress.json" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
  --data "{\"projectId\":\"$(sed -n 's/.*"projectId":"\([^"]*\)".*/\1/p' "$small/.tamsel/remote.json")\",\"parentFolder\":\"$work/Opened\"}" \
  "http://$address/cloud/projects/open")
opened=$(echo "$(now) - $start" | bc)
[ "$status" = 200 ] || { echo "open answered $status: $(cat "$work/open-progress.json")" >&2; exit 1; }
stop_watch "$work/Opened/*/.tamsel"
still_spell "$work/open-watch.json" "12 MB sample opened at 1.5 MB/s: open $opened s"
