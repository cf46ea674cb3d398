#!/usr/bin/env bash
# What each request the plug-in's window repeats costs the helper (not run by CI), on a small
# project and on one grown as a day's session grows it: the helper's CPU time (from /proc, in
# milliseconds) for REQUESTS of each poll, sent one after another with nothing changed, on a
# project of 9 files and FEW snapshots and on one of FILES files and SNAPSHOTS snapshots (each
# snapshot after the first adds a take). A poll of an unchanged folder should cost about the same
# on both. Then the history, full (every checkpoint with its changes) and as the window's summary:
# the first request after the helper started (which reads every checkpoint) and FULL repeats;
# its helper CPU per checkpoint listed should be about the same on both.
#
# Usage: bench/helper_poll_bench.sh BUILD_DIR [--requests N (200)] [--files N (400)] [--snapshots N (1000)]
#                                   [--few N (50)] [--full N (20)]
set -euo pipefail
if [ "$#" -lt 1 ]; then
  echo "usage: bench/helper_poll_bench.sh BUILD_DIR [--requests N] [--files N] [--snapshots N]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
requests=200
files=400
snapshots=1000
few=50
full=20
work_parent="${TMPDIR:-/tmp}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --requests) requests=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --snapshots) snapshots=$2; shift 2 ;;
    --few) few=$2; shift 2 ;;
    --full) full=$2; shift 2 ;;
    *) echo "helper_poll_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
for program in "$tamsel" "$make_project" curl; do
  command -v "$program" >/dev/null || { echo "helper_poll_bench: $program is missing" >&2; exit 1; }
done
. "$(dirname "$0")/helper_session.sh" tamsel-helper-poll-bench

# A project of n files with s snapshots: each snapshot after the first adds a take, as a session
# adds recordings between saves.
make_session_project() {
  local folder=$1 n=$2 s=$3
  "$make_project" --sets 1 --files "$n" --bytes $((n * 20000)) "$folder" >/dev/null
  "$tamsel" checkpoint -m "take 1" "$folder" >/dev/null
  for i in $(seq 2 "$s"); do
    head -c 2000 /dev/urandom >"$folder/take $i.wav"
    "$tamsel" checkpoint -m "take $i" "$folder" >/dev/null
  done
}
ticks() { awk '{ print $14 + $15 }' "/proc/$helper_pid/stat"; }
url_of() {
  local route=$1 folder=$2 url="http://$address$1"
  case $route in *\?*) url="$url&" ;; *) url="$url?" ;; esac
  echo "${url}projectRoot=$(printf '%s' "$folder" | jq -sRr @uri)"
}
get() { curl -s -o /dev/null -H "X-Pelmo-Helper-Token: $(cat "$token_file")" "$1"; }
# The helper's CPU milliseconds for $requests GETs of route (with the project's folder), or for
# the number given third, after one request not counted.
cost() {
  local url before after
  url=$(url_of "$1" "$2")
  get "$url"  # warm
  before=$(ticks)
  for _ in $(seq 1 "${3:-$requests}"); do get "$url"; done
  after=$(ticks)
  echo $(((after - before) * 10))
}
# The helper's CPU milliseconds for the first GET of route since it started.
first_cost() {
  local url before after
  url=$(url_of "$1" "$2")
  before=$(ticks)
  get "$url"
  after=$(ticks)
  echo $(((after - before) * 10))
}
per_row() {  # label, small ms, large ms, requests
  awk -v label="$1" -v s="$2" -v l="$3" -v n="$4" -v few="$few" -v many="$snapshots" 'BEGIN {
    printf "%-36s %10.4f %10.4f   (%.2f times)\n", label, s / n / few, l / n / many,
      (s > 0 ? (l / n / many) / (s / n / few) : 0) }'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
small="$work/Small Project"
large="$work/Large Project"
make_session_project "$small" 9 "$few"
echo "small project: $((9 + few)) files, $few snapshots"
make_session_project "$large" "$files" "$snapshots"
echo "large project: $((files + snapshots)) files, $snapshots snapshots"
start_helper
declare -A first
for kind in full summary; do
  route=/history
  [ "$kind" = full ] || route="/history?summary=true"
  first[$kind-small]=$(first_cost "$route" "$small")
  first[$kind-large]=$(first_cost "$route" "$large")
done
printf '%-28s %12s %12s   (helper CPU ms for %d requests)\n' route small large "$requests"
for route in /health /status "/history?summary=true" /cloud/status /account/status /ideas; do
  printf '%-28s %12s %12s\n' "$route" "$(cost "$route" "$small")" "$(cost "$route" "$large")"
done
small_full=$(cost /history "$small" "$full")
large_full=$(cost /history "$large" "$full")
printf '%-28s %12s %12s   (helper CPU ms for %d requests)\n' /history "$small_full" "$large_full" "$full"
small_summary=$(cost "/history?summary=true" "$small")
large_summary=$(cost "/history?summary=true" "$large")
printf '%-36s %10s %10s   (helper CPU ms per checkpoint listed)\n' "" small large
per_row "/history first" "${first[full-small]}" "${first[full-large]}" 1
per_row "/history repeated" "$small_full" "$large_full" "$full"
per_row "/history?summary=true first" "${first[summary-small]}" "${first[summary-large]}" 1
per_row "/history?summary=true repeated" "$small_summary" "$large_summary" "$requests"
echo "helper resident: $(helper_rss_mib) MiB (peak $(helper_peak_mib) MiB)"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
