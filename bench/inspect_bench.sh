#!/usr/bin/env bash
# How fast `tamsel inspect` reads a set against a streaming gunzip of the same file (not run by
# CI), for the largest sets of the corpus beside the checkout and three generated sets: the long
# MIDI part that bench/status_bench.sh uses (make_project --notes), a note-heavy arrangement as
# Live 11 saves it (make_project --note-heavy: 338,538 notes in 115 clips, about 70 MiB of XML)
# and the set_reader_bench set shaped like a large real set (racks, plug-in state, clips,
# automation).
#
# First, per set, the phases inside one process (set_reader_bench): gunzip, the scanner alone,
# the read into the model, the model's JSON and the whole inspect, with peak memory. Then the
# programs as a producer runs them, side by side:
#   gunzip     gunzip -c SET > /dev/null
#   inspect    tamsel inspect SET > /dev/null (and with --before, the older build's)
#   start      tamsel help: what starting the program costs before it reads anything
#   THP        the same inspect with glibc's malloc asking for transparent huge pages
#              (GLIBC_TUNABLES=glibc.malloc.hugetlb=1): on a virtual machine where a page fault is
#              dear, the first touch of the model's memory is most of the read (inspect now
#              prepares its heap in large pages itself: cmd/tamsel/memory_tuning.h)
# With --before, each set's model from both builds is compared byte for byte ("same" or "DIFFERS").
# Times are the best of RUNS (default 5) wall seconds, or with TAMSEL_BENCH_CPU=1 CPU seconds
# (user and system), steadier on a machine shared with builds; memory is the peak resident size.
# Usage: bench/inspect_bench.sh BUILD_DIR [--before OLD_BUILD_DIR] [--runs N] [--work FOLDER]
#        [--notes N] [--note-heavy N] [SET.als ...]   (sets named: only those)
# BUILD_DIR holds tamsel, make_project and set_reader_bench (a Release build with
# -DTAMSEL_BUILD_BENCHMARKS=ON gives the real figures). TAMSEL_CORPUS_DIR: another corpus folder.
set -euo pipefail

usage="usage: bench/inspect_bench.sh BUILD_DIR [--before OLD_BUILD_DIR] [--runs N] [--work FOLDER] [--notes N] [--note-heavy N] [SET.als ...]"
if [ "$#" -lt 1 ]; then
  echo "$usage" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
before=""
runs=5
notes=300000
note_heavy=338538
work_parent="${TMPDIR:-/tmp}"
sets=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --note-heavy) note_heavy=$2; shift 2 ;;
    --*) echo "$usage" >&2; exit 2 ;;
    *) sets+=("$(realpath "$1")"); shift ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
corpus="${TAMSEL_CORPUS_DIR:-$here/../../shared/corpus}/als"
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
phases="$build/bench/set_reader_bench"
for program in "$tamsel" "$make_project" /usr/bin/time gzip; do
  command -v "$program" >/dev/null || { echo "inspect_bench: $program is missing" >&2; exit 1; }
done
if [ -n "$before" ] && ! command -v "$before/cmd/tamsel/tamsel" >/dev/null; then
  echo "inspect_bench: $before/cmd/tamsel/tamsel is missing" >&2
  exit 1
fi
work=$(mktemp -d "$work_parent/tamsel-inspect-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Best of the runs of a command: "<seconds> <peak MiB>" (wall seconds, or CPU seconds with
# TAMSEL_BENCH_CPU=1).
measure() {
  local best="" i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >/dev/null
    best=$(awk -v cpu="${TAMSEL_BENCH_CPU:-0}" -v best="$best" '{
      s = cpu == 1 ? $3 + $4 : $1
      if (best == "") { printf "%.3f %d", s, $2 / 1024 } else {
        split(best, b, " "); printf "%.3f %d", (s < b[1] ? s : b[1]), ($2 / 1024 > b[2] ? $2 / 1024 : b[2]) }
    }' "$work/time.txt")
  done
  echo "$best"
}

if [ "${#sets[@]}" -eq 0 ]; then
  "$make_project" --sets 1 --files 1 --bytes 1048576 --notes "$notes" "$work/Notes Project" >"$work/sets.txt"
  sets+=("$(head -n 1 "$work/sets.txt")")
  "$make_project" --sets 1 --files 20 --bytes 1048576 --note-heavy "$note_heavy" "$work/Live 11 Project" >"$work/sets.txt"
  sets+=("$(head -n 1 "$work/sets.txt")")
  if [ -x "$phases" ]; then
    "$phases" --generate="$work/Realistic Project/Realistic.als"
    sets+=("$work/Realistic Project/Realistic.als")
  fi
  if [ -d "$corpus" ]; then
    while IFS= read -r set; do sets+=("$set"); done < <(ls -S "$corpus"/*.als | head -n 3)
  fi
fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "times: best of $runs, $([ "${TAMSEL_BENCH_CPU:-0}" = 1 ] && echo "CPU seconds" || echo "wall seconds")"
if [ -x "$phases" ]; then
  echo
  echo "== phases in one process (set_reader_bench)"
  "$phases" "${sets[@]}" --benchmark_filter=NONE_ 2>&1 | grep -v "^Failed to match"
fi

echo
echo "== programs (aim: inspect <= 3 x gunzip)"
start=$(measure "$tamsel" help)
printf 'tamsel start (help): %s s, %s MiB\n' "${start% *}" "${start#* }"
printf '%-40s %7s %8s %8s %6s %7s %8s %7s' set "XML MiB" gunzip inspect MiB "x gunz" THP "x gunz"
[ -n "$before" ] && printf ' %8s %6s %7s %7s' before MiB "x gunz" model
printf '\n'
for set in "${sets[@]}"; do
  xml=$(gzip -dcf "$set" | wc -c)
  gz=$(measure sh -c 'gzip -dcf "$1" >/dev/null' gunzip "$set")
  after=$(measure "$tamsel" inspect "$set")
  huge=$(measure env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$tamsel" inspect "$set")
  old="" same=""
  if [ -n "$before" ]; then
    old=$(measure "$before/cmd/tamsel/tamsel" inspect "$set")
    "$tamsel" inspect "$set" >"$work/after.json" 2>&1 || true
    "$before/cmd/tamsel/tamsel" inspect "$set" >"$work/before.json" 2>&1 || true
    same=$(cmp -s "$work/after.json" "$work/before.json" && echo same || echo DIFFERS)
  fi
  awk -v n="$(basename "$set")" -v xml="$xml" -v gz="$gz" -v after="$after" -v huge="$huge" -v old="$old" -v same="$same" 'BEGIN {
    split(gz, g, " "); split(after, a, " "); split(huge, h, " ")
    printf "%-40s %7.1f %8.3f %8.3f %6d %7.2f %8.3f %7.2f", substr(n, 1, 40), xml / 1048576, g[1], a[1], a[2],
      a[1] / g[1], h[1], h[1] / g[1]
    if (old != "") { split(old, o, " "); printf " %8.3f %6d %7.2f %7s", o[1], o[2], o[1] / g[1], same }
    printf "\n"
  }'
done
