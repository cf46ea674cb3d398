#!/usr/bin/env bash
# What a small change costs on a big project: for a project of 20 files and one of 1,000 (or the
# counts given), through the real helper against fake_cloud_service and s3rver on loopback, it
# saves, syncs and opens the project into a second folder; then changes 10 samples, saves, syncs,
# pulls into the second folder and asks that folder's status (20 times, printing the mean: one
# status takes less than a tick of the processor clock), at once and again once the pulled files
# are older than the status's settle time. It does so for several rounds of changes (5, or
# --rounds) and prints the mean processor time (user and system) of each step that the helper or
# `tamsel checkpoint` spent, and, with
# --strace, the system calls they made instead (strace -c -f; the times are then strace's as much
# as the helper's): the fsync, stat, open and readlink counts that grow with the files left
# unchanged. The 1,000-file figures should stay within twice the 20-file ones. (Past about 1,000
# files a sync stages its object ids, which the fake service must keep for the pull to find them.)
# Not run by CI; use a Release build for the times (the system-call counts do not
# depend on the build).
# Usage: bench/incremental_sync_bench.sh BUILD_DIR [--files N]... [--bytes-each B] [--rounds R] [--strace] [--work FOLDER]
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: bench/incremental_sync_bench.sh BUILD_DIR [--files N]... [--bytes-each B] [--rounds R] [--strace] [--work FOLDER]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
args=("$@")
counts=()
bytes_each=20000
status_runs=20
# Each step is measured over several rounds of changes: a small project's step takes about one
# tick of the processor clock the kernel reports the helper's time in.
rounds=5
use_strace=
work_parent="${TMPDIR:-/tmp}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --files) counts+=("$2"); shift 2 ;;
    --bytes-each) bytes_each=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --strace) use_strace=1; shift ;;
    --work) work_parent=$2; shift 2 ;;
    *) echo "incremental_sync_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "${#counts[@]}" -gt 0 ] || counts=(20 1000)
for program in cmd/tamsel/tamsel tools/fake_cloud_service/fake_cloud_service tools/make_project; do
  if [ ! -x "$build/$program" ]; then
    echo "incremental_sync_bench: $build/$program is missing (ninja -C $build tamsel fake_cloud_service make_project)" >&2
    exit 1
  fi
done
cd "$(dirname "$0")/.."
[ -x tools/fake_cloud/node_modules/.bin/s3rver ] || npm ci --prefix tools/fake_cloud --no-audit --no-fund >/dev/null
source scripts/cloud-helper-session.sh
cloud_session_tools
if [ -n "$use_strace" ] && ! command -v strace >/dev/null; then
  echo "incremental_sync_bench: --strace needs strace" >&2
  exit 1
fi
if [ -z "${TAMSEL_INCREMENTAL_BENCH_SESSION:-}" ]; then
  # The helper's keyring lives on a private session bus.
  TAMSEL_INCREMENTAL_BENCH_SESSION=1 exec /usr/bin/dbus-run-session -- bash "$0" "$build" "${args[@]}"
fi
work=$(mktemp -d "$work_parent/tamsel-incremental-bench.XXXXXX")
tracer=
cleanup() {
  [ -z "$tracer" ] || kill "$tracer" 2>/dev/null || true
  cloud_session_stop
  rm -rf -- "$work"
}
trap cleanup EXIT
cloud_session_start
# Opening a project asks the system's opener for the DAW: nothing may start here.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export XDG_DATA_DIRS="$work/data" BROWSER=true
tamsel="$build/cmd/tamsel/tamsel"
start_helper

request() {  # NAME METHOD PATH BODY: the reply goes to $work/NAME.json; fails unless 200
  local status
  status=$(curl -s -o "$work/$1.json" -w '%{http_code}' -X "$2" -H @"$work/token-header" \
    -H 'Content-Type: application/json' --data "$4" "http://$address$3")
  [ "$status" = 200 ] || { echo "$1 answered $status: $(cat "$work/$1.json")" >&2; exit 1; }
}
status_request() {  # NAME FOLDER
  local status
  status=$(curl -s -o "$work/$1.json" -w '%{http_code}' -G -H @"$work/token-header" \
    --data-urlencode "projectRoot=$2" "http://$address/status")
  [ "$status" = 200 ] || { echo "$1 answered $status: $(cat "$work/$1.json")" >&2; exit 1; }
}
# The processor time (user and system) of a process so far, in seconds.
cpu_s() { awk -v tick="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / tick }' "/proc/$1/stat"; }
# trace_start NAME: counts the helper's system calls until trace_stop.
trace_start() {
  [ -n "$use_strace" ] || return 0
  strace -c -f -q -o "$work/$1.strace" -p "$helper" 2>/dev/null &
  tracer=$!
  sleep 0.5  # strace attaches to every thread before it counts
}
trace_stop() {
  [ -n "$use_strace" ] || return 0
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  tracer=
}
# calls NAME [RUNS]: the counts that grow with a project's files (per run of RUNS).
calls() {
  [ -n "$use_strace" ] || return 0
  awk -v runs="${2:-1}" '$NF ~ /^(fsync|fdatasync|newfstatat|fstat|statx|lstat|stat|openat|readlink|read|close|rename)$/ \
    { printf "%s %d  ", $NF, $4 / runs } END { print "" }' "$work/$1.strace"
}
step() {  # LABEL CPU NAME [RUNS]: prints the step's processor time and, with --strace, its calls
  printf '  %-32s helper CPU %7.4f s  %s\n' "$1" "$2" "$(calls "$3" "${4:-1}")"
}
mean() { echo "scale=4; $1 / $rounds" | bc; }
helper_cpu() {  # NAME COMMAND...: runs a request of the helper and prints the processor time it cost
  local name=$1 before
  shift
  trace_start "$name"
  before=$(cpu_s "$helper")
  "$@"
  echo "$(cpu_s "$helper") - $before" | bc
  trace_stop
}
# status_cpu NAME: asks the second folder's status $status_runs times and prints the mean
# (one status costs less than the processor clock's tick at small sizes).
status_cpu() {
  local before
  trace_start "$1"
  before=$(cpu_s "$helper")
  for _ in $(seq "$status_runs"); do status_request "$1" "$opened"; done
  echo "scale=4; ($(cpu_s "$helper") - $before) / $status_runs" | bc
  trace_stop
}

# 10 samples rewritten with other content of the same size, as a producer re-records takes.
change_ten() {
  local takes take
  mapfile -t takes < <(find "$studio/Samples/Recorded" -type f | sort)
  for take in "${takes[@]:0:10}"; do
    head -c "$(stat -c %s "$take")" /dev/urandom >"$take"
  done
}

for files in "${counts[@]}"; do
  studio="$work/studio-$files/Song"
  laptop="$work/laptop-$files"
  mkdir -p "$laptop"
  "$build/tools/make_project" --sets 1 --files "$files" --bytes $((files * bytes_each)) "$studio" >/dev/null
  "$tamsel" init "$studio" >/dev/null
  "$tamsel" checkpoint -m "First" "$studio" >/dev/null
  request "create-$files" POST /cloud/projects/create "{\"projectRoot\":\"$studio\",\"name\":\"Song $files\"}"
  project_id=$(sed -n 's/.*"projectId":"\([^"]*\)".*/\1/p' "$work/create-$files.json")
  request "first-sync-$files" POST /cloud/sync "{\"projectRoot\":\"$studio\"}"
  request "open-$files" POST /cloud/projects/open "{\"projectId\":\"$project_id\",\"parentFolder\":\"$laptop\"}"
  opened=$(sed -n 's/.*"targetProjectRoot":"\([^"]*\)".*/\1/p' "$work/open-$files.json")
  status_request "first-status-$files" "$opened"

  echo "$files files of $bytes_each bytes, 10 changed (mean of $rounds rounds):"
  save_total=0 sync_total=0 pull_total=0 status_total=0 settled_total=0
  for round in $(seq "$rounds"); do
    change_ten
    traced=()
    [ -z "$use_strace" ] || traced=(strace -c -f -q -o "$work/save-$files.strace")
    save_cpu=$( { TIMEFORMAT='%U %S'; time "${traced[@]}" "$tamsel" checkpoint -m "Ten takes $round" "$studio" >/dev/null; } 2>&1 |
      awk '{ printf "%.3f", $1 + $2 }')
    save_total=$(echo "$save_total + $save_cpu" | bc)
    sync_total=$(echo "$sync_total + $(helper_cpu "sync-$files" request "sync-$files" POST /cloud/sync "{\"projectRoot\":\"$studio\"}")" | bc)
    pull_total=$(echo "$pull_total + $(helper_cpu "pull-$files" \
      request "pull-$files" POST /cloud/pull "{\"projectRoot\":\"$opened\",\"openAfterPull\":true}")" | bc)
    status_total=$(echo "$status_total + $(status_cpu "status-$files")" | bc)
    # A status keeps its answer only for files older than its settle time (2 s): until then each
    # one walks the folder the pull just wrote. A producer's window polls on past that.
    sleep 2.5
    settled_total=$(echo "$settled_total + $(status_cpu "settled-status-$files")" | bc)
  done
  step "save (tamsel checkpoint)" "$(mean "$save_total")" "save-$files"
  step "sync" "$(mean "$sync_total")" "sync-$files"
  step "pull" "$(mean "$pull_total")" "pull-$files"
  step "status after pull (mean of $status_runs)" "$(mean "$status_total")" "status-$files" "$status_runs"
  step "settled status (mean of $status_runs)" "$(mean "$settled_total")" "settled-status-$files" "$status_runs"
done
