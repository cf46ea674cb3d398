#!/usr/bin/env bash
# Figures of a large set being edited (not run by CI), side by side for a generated set of tens
# of megabytes of XML, a generated note-heavy arrangement as Live 11 saves it (make_project
# --note-heavy: 338,538 notes in 115 clips, about 70 MiB of XML), a generated set shaped like a
# large real one (with the benchmarks built) and the largest set of the corpus beside the checkout:
#   gunzip      streaming gunzip of the set, for scale
#   inspect     one read of the set (`tamsel inspect`): the median of TRIES reads (peak: the largest)
#   status      `tamsel status` after an edit: a new process reads the head's stored model and the set
#   helper      GET /status after an edit from a warm helper (head's model kept), as the window
#               asks it, and its ratio to the inspect; then the same request again REPEATS times
#               with nothing changed (answered from the kept status): the slowest and the median
#               of them, every one listed below the table
#   cold        GET /status after an edit from a helper that has not read the head's model (a
#               window opened on the saved project, its first poll answered from the head unread,
#               then the edit), and its ratio to the inspect
#   late        GET /status from a helper started after the edit (a DAW opening a project saved
#               since the last snapshot: neither the head's model nor the set read before), the
#               median of TRIES fresh helpers each after an edit of its own (all of them listed
#               below the table), its ratio to the inspect; then from the last of them the same request again REPEATS times: the slowest, and
#               the helper's peak resident size against the XML; then another edit polled at
#               once, within the seconds in which the set's time stamps cannot tell a second
#               write, and REPEATS more times (listed below the table as "fresh edit")
#   checkpoint  the first checkpoint of the set
# Times in seconds (helper requests in milliseconds); memory is the peak resident size of the
# child process (GNU time, from its rusage), and the helper's peak resident size (VmHWM: its
# start, the read of the head's model, the status after the edit and the repeats; the larger of
# the warm and the cold helper's; the late helper's on its own).
# Usage: bench/status_bench.sh BUILD_DIR [--notes N] [--note-heavy N] [--work FOLDER] [--before OLD_BUILD_DIR]
#        [--edit KIND] [--repeats N] [--tries N] [--only SET ...]
# (--only gen|live11|real|corpus, as often as wanted: only those sets; live11 is the note-heavy
# arrangement)
# (--edit comment, the default: a comment after the root element, new bytes with the same model,
# as a set saved again without a musical change; --edit tempo: the set's tempo changed, a new model;
# --edit note: the first note of the set a little later, a change inside one clip)
# (--tries N, 3 by default: how many reads of the set and late helpers the median is taken of, so
# that one slow run on a busy machine does not swing the ratio.)
# (TAMSEL_CORPUS_DIR: another corpus folder). BUILD_DIR holds tamsel, make_project and helper_load
# (a Release build gives the real figures). With --before, each set is measured with the older
# build's programs too, on its own copy of the same project, and the rows are printed side by side.
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: bench/status_bench.sh BUILD_DIR [--notes N] [--note-heavy N] [--work FOLDER] [--before OLD_BUILD_DIR] [--edit comment|tempo|note] [--repeats N] [--tries N] [--only gen|live11|real|corpus ...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
notes=300000
note_heavy=338538
work_parent="${TMPDIR:-/tmp}"
before=""
edit=comment
repeats=20
tries=3
only=" "
while [ "$#" -gt 0 ]; do
  case "$1" in
    --notes) notes=$2; shift 2 ;;
    --note-heavy) note_heavy=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --edit) edit=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --tries) tries=$2; shift 2 ;;
    --only) only+="$2 "; shift 2 ;;
    *) echo "status_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
corpus="${TAMSEL_CORPUS_DIR:-$here/../../shared/corpus}/als"
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
load="$build/tools/helper_load"
for program in "$tamsel" "$make_project" "$load" /usr/bin/time gzip; do
  command -v "$program" >/dev/null || { echo "status_bench: $program is missing" >&2; exit 1; }
done
if [ -n "$before" ]; then
  for program in "$before/cmd/tamsel/tamsel" "$before/tools/helper_load"; do
    command -v "$program" >/dev/null || { echo "status_bench: $program is missing" >&2; exit 1; }
  done
fi

# shellcheck source=bench/helper_session.sh
. "$(dirname "$0")/helper_session.sh" tamsel-status-bench
# Whether the set of this name is measured.
wanted() { [ "$only" = " " ] || [[ "$only" == *" $1 "* ]]; }
# The repeated requests' times of every set, printed after the table.
repeat_lines=()

# Runs a command; prints "<seconds> <peak MiB>": wall seconds, or with TAMSEL_BENCH_CPU=1 the
# child's CPU seconds (user and system), steadier than wall time on a machine shared with builds.
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >/dev/null
  awk -v cpu="${TAMSEL_BENCH_CPU:-0}" '{ printf "%.2f %d", cpu == 1 ? $3 + $4 : $1, $2 / 1024 }' "$work/time.txt"
}
# The median of the numbers on standard input, one a line.
median_of() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs a command TRIES times; prints the median of the times and the largest peak, as measure does.
measure_median() {
  local i times="" peak=0 t m
  for ((i = 0; i < tries; i++)); do
    read -r t m <<<"$(measure "$@")"
    times+="$t"$'\n'
    if [ "$m" -gt "$peak" ]; then peak=$m; fi
  done
  echo "$(grep . <<<"$times" | median_of) $peak"
}
# The helper's CPU time so far, in milliseconds.
helper_cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000 / hz }' "/proc/$helper_pid/stat"; }
# A change of the set's bytes that the reader must read again: a comment after the root element,
# or the tempo (the first <Manual> value after <Tempo>) one higher.
edit_set() {
  gzip -dc "$1" >"$work/edit.xml"
  if [ "$edit" = tempo ]; then
    awk '/<Tempo>/ { t = 1 } t && match($0, /<Manual Value="[0-9.]+"/) {
      v = substr($0, RSTART + 15, RLENGTH - 16); sub(/<Manual Value="[0-9.]+"/, "<Manual Value=\"" v + 1 "\""); t = 0 } { print }' \
      "$work/edit.xml" >"$work/edit2.xml"
    mv "$work/edit2.xml" "$work/edit.xml"
  elif [ "$edit" = note ]; then
    awk '!done && match($0, /<MidiNoteEvent Time="[0-9.]+"/) {
      v = substr($0, RSTART + 21, RLENGTH - 22); sub(/<MidiNoteEvent Time="[0-9.]+"/, "<MidiNoteEvent Time=\"" v + 0.125 "\""); done = 1 } { print }' \
      "$work/edit.xml" >"$work/edit2.xml"
    mv "$work/edit2.xml" "$work/edit.xml"
  else
    echo "<!-- edited $(date +%s%N) -->" >>"$work/edit.xml"
  fi
  gzip -c "$work/edit.xml" >"$1"
  rm -f "$work/edit.xml"
  # Answers for files changed within the last two seconds are kept only with a check of their
  # bytes (one time stamp may cover two writes); a producer's window asks every few seconds.
  # (edit_set SET fresh: polled at once.)
  if [ "${2:-}" != fresh ]; then sleep 2.1; fi
}

run() {  # name project set
  local name=$1 project=$2 set=$3
  local xml gz checkpoint inspect status helper_times first slowest median
  xml=$(gzip -dc "$set" | wc -c)
  gz=$(measure sh -c "gzip -dc \"$set\" >/dev/null")
  checkpoint=$(measure "$tamsel" checkpoint -m base "$project")
  cp "$set" "$work/head.als"
  edit_set "$set"
  inspect=$(measure_median "$tamsel" inspect --project-root "$project" "$set")
  status=$(measure "$tamsel" status "$project")
  start_helper
  "$load" status "$address" "$token_file" "$project" 1 >/dev/null  # the helper reads the head's model once
  edit_set "$set"
  local cpu_before
  cpu_before=$(helper_cpu_ms)
  helper_times=$("$load" status "$address" "$token_file" "$project" $((repeats + 1)) | tr '\n' ' ')
  if [ "${TAMSEL_BENCH_CPU:-0}" = 1 ]; then  # the repeated requests cost next to nothing
    helper_times="$(($(helper_cpu_ms) - cpu_before)) $(cut -d' ' -f2- <<<"$helper_times")"
  fi
  local helper_peak again
  helper_peak=$(helper_peak_mib)
  stop_helper
  # A helper that has read only the head's record: the saved set, then an edit of it.
  cp "$work/head.als" "$set"
  start_helper
  "$load" status "$address" "$token_file" "$project" 1 >/dev/null
  edit_set "$set"
  cpu_before=$(helper_cpu_ms)
  local cold
  cold=$("$load" status "$address" "$token_file" "$project" 1)
  if [ "${TAMSEL_BENCH_CPU:-0}" = 1 ]; then cold=$(($(helper_cpu_ms) - cpu_before)); fi
  local cold_peak
  cold_peak=$(helper_peak_mib)
  if [ "$cold_peak" -gt "$helper_peak" ]; then helper_peak=$cold_peak; fi
  stop_helper
  # A helper started after the edit: the saved set edited, then the helper's first status; as
  # many fresh helpers as tries, each after an edit of its own, the last one kept for the rest.
  local late late_tries="" late_again late_slowest late_peak try
  for ((try = 0; try < tries; try++)); do
    if [ "$try" -gt 0 ]; then stop_helper; fi
    cp "$work/head.als" "$set"
    edit_set "$set"
    start_helper
    cpu_before=$(helper_cpu_ms)
    late=$("$load" status "$address" "$token_file" "$project" 1)
    if [ "${TAMSEL_BENCH_CPU:-0}" = 1 ]; then late=$(($(helper_cpu_ms) - cpu_before)); fi
    late_tries+="$late "
  done
  late=$(tr ' ' '\n' <<<"$late_tries" | grep . | median_of)
  late_again=$("$load" status "$address" "$token_file" "$project" "$repeats" | tr '\n' ' ')
  late_slowest=$(tr ' ' '\n' <<<"$late_again" | grep . | sort -n | tail -n 1)
  late_peak=$(helper_peak_mib)
  local fresh fresh_again
  edit_set "$set" fresh
  fresh=$("$load" status "$address" "$token_file" "$project" 1)
  fresh_again=$("$load" status "$address" "$token_file" "$project" "$repeats" | tr '\n' ' ')
  stop_helper
  repeat_lines+=("$name (late helper, first of each: $late_tries): $late_again")
  repeat_lines+=("$name (fresh edit, first $fresh): $fresh_again")
  read -r first again <<<"$helper_times"
  slowest=$(tr ' ' '\n' <<<"$again" | grep . | sort -n | tail -n 1)
  median=$(tr ' ' '\n' <<<"$again" | grep . | median_of)
  repeat_lines+=("$name: $again")
  local gz_s insp_s insp_m st_s st_m cp_s cp_m
  read -r gz_s _ <<<"$gz"
  read -r insp_s insp_m <<<"$inspect"
  read -r st_s st_m <<<"$status"
  read -r cp_s cp_m <<<"$checkpoint"
  awk -v n="$name" -v xml="$xml" -v gz="$gz_s" -v is="$insp_s" -v im="$insp_m" -v ss="$st_s" -v sm="$st_m" \
    -v hf="$first" -v hs="$slowest" -v hd="$median" -v hm="$helper_peak" -v cs="$cp_s" -v cm="$cp_m" -v hc="$cold" \
    -v lf="$late" -v ls="$late_slowest" -v lm="$late_peak" 'BEGIN {
      x = xml / 1048576
      printf "%-13s %7.1f %7.2f %8.2f %6d %7.2f %6.2f %6d %6.2f %9.0f %6.2f %7.1f %7.1f %8d %6.2f %7.0f %6.2f %7.0f %6.2f %7.1f %8d %6.2f %8.2f %6d %6.2f\n",
        n, x, gz, is, im, ss, ss / is, sm, sm / x, hf, hf / 1000 / is, hs, hd, hm, hm / x, hc, hc / 1000 / is,
        lf, lf / 1000 / is, ls, lm, lm / x, cs, cm, cm / x
    }'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${TAMSEL_BENCH_CPU:-0}" = 1 ]; then
  echo "times: CPU seconds of each program (the helper's first request: CPU milliseconds of the helper)"
fi
echo "edit: $edit"
echo "repeated helper requests: $repeats; inspect and the late helper's first: median of $tries"
echo "aims: status and the helper's first (warm, cold and late) <= 1.5 x inspect, <= 2 x XML in memory; every"
echo "      repeated helper status <= 50 ms; checkpoint <= 2 x XML"
echo
printf '%-13s %7s %7s %8s %6s %7s %6s %6s %6s %9s %6s %7s %7s %8s %6s %7s %6s %7s %6s %7s %8s %6s %8s %6s %6s\n' set "XML MiB" \
  gunzip inspect MiB status "/insp" MiB "/XML" "helper ms" "/insp" "max ms" "med ms" "hlp peak" "/XML" "cold ms" "/insp" \
  "late ms" "/insp" "max ms" "lt peak" "/XML" checkpt MiB "/XML"

# Runs one set with each build on its own copy of the project: name template set-path-inside.
run_builds() {
  local name=$1 template=$2 inside=$3 label copy
  for label in ${before:+before} after; do
    if [ "$label" = before ]; then
      tamsel="$before/cmd/tamsel/tamsel" load="$before/tools/helper_load"
    else
      tamsel="$build/cmd/tamsel/tamsel" load="$build/tools/helper_load"
    fi
    # Each build stores into folders of its own: no object is found already saved by the other.
    export PELMO_OBJECT_LIBRARY_DIR="$work/library-$label" PELMO_OBJECT_CACHE_DIR="$work/cache-$label"
    copy="$work/$name $label"
    rm -rf "$copy"
    cp -a "$template" "$copy"
    run "$name${before:+-$label}" "$copy" "$copy/$inside"
    rm -rf "$copy"
  done
}

if wanted gen; then
  generated="$work/Generated Project"
  "$make_project" --sets 1 --files 1 --bytes 1048576 --notes "$notes" "$generated" >"$work/sets.txt"
  run_builds gen "$generated" "$(realpath --relative-to="$generated" "$(head -n 1 "$work/sets.txt")")"
fi

if wanted live11; then
  live11="$work/Live 11 Project"
  "$make_project" --sets 1 --files 20 --bytes 1048576 --note-heavy "$note_heavy" "$live11" >"$work/sets.txt"
  run_builds live11 "$live11" "$(realpath --relative-to="$live11" "$(head -n 1 "$work/sets.txt")")"
fi

# A set shaped like a large real one (racks, plug-in state, clips, automation), when the build
# has the benchmarks.
if wanted real && [ -x "$build/bench/set_reader_bench" ]; then
  realistic="$work/Realistic Project"
  "$build/bench/set_reader_bench" --generate="$realistic/Song.als" >/dev/null
  run_builds real "$realistic" Song.als
fi

if wanted corpus && [ -d "$corpus" ]; then
  largest=$(ls -S "$corpus"/*.als | head -n 1)
  real="$work/Corpus Project"
  mkdir -p "$real"
  cp "$largest" "$real/Song.als"  # a copy in the temporary folder only
  run_builds corpus "$real" Song.als
  echo "corpus set: $(basename "$largest")"
fi

echo
echo "repeated helper requests (ms):"
for line in "${repeat_lines[@]}"; do echo "  $line"; done
