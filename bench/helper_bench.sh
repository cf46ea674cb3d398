#!/usr/bin/env bash
# Load, fault and speed figures of `tamsel helper` (not run by CI):
#   load: 16 keep-alive clients x 2,000 requests (/health, /status, /history) on a 300-file
#         project while one client saves checkpoints in a loop; requests per second, p50/p99,
#         failures, saves vs history; helper memory before and after
#   faults: 500 idle connections and a new client; a fresh /health five times over 30 s beside
#         400 connections that send nothing, then beside 200 that pipeline and never read (each
#         within 1 s); twenty times beside 520 that send one byte, and ten times, each sent 50 ms
#         after connecting, beside 600 silent ones (all reopened as soon as the helper closes
#         them); a header sent byte by byte (cut off after the 10 s read-header time-out)
#   speed: status of an unchanged ~1 GB project in a warm helper vs `git status` on a git copy
# Usage: bench/helper_bench.sh BUILD_DIR [--bytes TOTAL] [--files N] [--requests N] [--work FOLDER]
# (--requests: per load client, 2,000 by default; /history walks every checkpoint the saving
# client adds, so on a busy machine a smaller count keeps the run short.)
# BUILD_DIR holds tamsel, make_project and helper_load (a Release build gives the real figures).
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: bench/helper_bench.sh BUILD_DIR [--bytes TOTAL] [--files N] [--requests N] [--work FOLDER]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
bytes=$((1024 * 1024 * 1024))
files=300
requests=2000
work_parent="${TMPDIR:-/tmp}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --bytes) bytes=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --requests) requests=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    *) echo "helper_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
load="$build/tools/helper_load"
for program in "$tamsel" "$make_project" "$load" git; do
  command -v "$program" >/dev/null || { echo "helper_bench: $program is missing" >&2; exit 1; }
done

# shellcheck source=bench/helper_session.sh
. "$(dirname "$0")/helper_session.sh" tamsel-helper-bench
rss() { echo "$(helper_rss_mib) MiB"; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== load"
small="$work/Load Project"
"$make_project" --sets 2 --files "$files" --bytes $((64 * 1024 * 1024)) "$small" >/dev/null
"$tamsel" checkpoint -m base "$small" >/dev/null
start_helper
echo "helper memory at start: $(rss)"
"$load" status "$address" "$token_file" "$small" 1 >/dev/null  # warm the file-hash cache
echo "helper memory warm: $(rss)"
before=$("$tamsel" history "$small" | wc -l)
"$load" load "$address" "$token_file" "$small" 16 "$requests" | tee "$work/load.txt"
after=$("$tamsel" history "$small" | wc -l)
saved=$(sed -n 's/^checkpoints saved during the load: \([0-9]*\).*/\1/p' "$work/load.txt")
echo "history grew by $((after - before)) for $saved saves"
echo "helper memory after the load: $(rss)"
"$load" load "$address" "$token_file" "$small" 16 "$requests" >/dev/null
echo "helper memory after a second load: $(rss)"

echo
echo "== faults"
"$load" idle "$address" "$token_file" 500
"$load" silent "$address" "$token_file" 400 30
"$load" pipeline "$address" "$token_file" 200 30
"$load" one-byte "$address" "$token_file" 520 20 20
"$load" silent "$address" "$token_file" 600 10 10 50
"$load" slow-header "$address"
echo "helper memory after: $(rss)"
stop_helper

echo
echo "== speed: status of an unchanged project of $((bytes / 1024 / 1024)) MiB"
big="$work/Big Project"
"$make_project" --sets 2 --files "$files" --bytes "$bytes" "$big" >/dev/null
"$tamsel" checkpoint -m base "$big" >/dev/null
copy="$work/Git Copy"
cp -a "$big" "$copy"
rm -rf "$copy/.tamsel" "$copy/pelmo"
git -C "$copy" init -q
git -C "$copy" -c user.email=bench@example.invalid -c user.name=bench add -A
git -C "$copy" -c user.email=bench@example.invalid -c user.name=bench commit -qm base
start_helper
"$load" status "$address" "$token_file" "$big" 1 >/dev/null  # warm
echo "helper status (ms, 5 runs): $("$load" status "$address" "$token_file" "$big" 5 | tr '\n' ' ')"
git -C "$copy" status --porcelain >/dev/null  # warm
printf 'git status (ms, 5 runs):'
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  git -C "$copy" status --porcelain >/dev/null
  awk -v from="$start" -v to="$(date +%s%N)" 'BEGIN { printf " %.1f", (to - from) / 1e6 }'
done
echo
stop_helper
