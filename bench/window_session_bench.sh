#!/usr/bin/env bash
# A producer's session with the plug-in's window open (not run by CI): the Release window on a
# small generated project, an edit every 10 s (the set rewritten, a new take and a backup of the
# set: the project grows by two files an edit, as a DAW's saves grow it), a save every 30 s with a
# note typed with real keys and "Save snapshot" clicked with the real pointer (xdotool), and every
# fifth save the history shown until the next one. Every SAMPLE seconds it prints the web view's
# WebKit process resident size and its private memory (pages no other process maps: resident
# counts the shared libraries' pages too, about 160 MiB of WebKit's, which never grow), the
# helper's CPU ticks (1/100 s) in the interval, its resident size and its anonymous memory (what
# it allocated); at the end how each save went (a note that never reached the page, a Save button
# that stayed disabled, a save that never landed in the history: each counted apart, and the run
# goes on) and the slopes after the warm-up (10 minutes, or a third of a shorter run): WebKit's
# private memory and the helper's anonymous memory in MiB per minute with their last value against
# their value at the warm-up's end, and the helper's CPU per minute in ticks per minute per hour.
#
# Usage: bench/window_session_bench.sh [BUILD_DIR (default build/release)] [MINUTES (default 60)] [SAMPLE (default 60)]
# BUILD_DIR is a Release build configured with -DTAMSEL_BUILD_TESTS=ON -DPELMO_RELEASE_TEST_HOOKS=ON
# (any build with the test host's entry point runs). WebKit runs with its own allocator, as a
# producer's does; PELMO_BENCH_SYSTEM_MALLOC=1 sets Malloc=1 as the window checks do.
# PELMO_BENCH_OPENBOX=1 runs the window under openbox. PELMO_BENCH_STEADY_PROJECT=1 keeps the
# number of files: each edit rewrites the same take and backup.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"; fi
# shellcheck source=window_bench_setup.sh
. bench/window_bench_setup.sh
window_bench_build "${1:-build/release}"
minutes=${2:-60}
sample=${3:-60}
if [ "${PELMO_BENCH_SYSTEM_MALLOC:-}" = 1 ]; then export Malloc=1; else unset Malloc; fi
manager_pid=
session_cleanup() {
  window_bench_cleanup
  [ -z "$manager_pid" ] || kill "$manager_pid" 2>/dev/null || true
}
trap session_cleanup EXIT
# shellcheck source=../scripts/editor-window-driver.sh
. scripts/editor-window-driver.sh
[ "${PELMO_BENCH_OPENBOX:-}" != 1 ] || window_start_openbox
command -v xdotool >/dev/null || fail "xdotool is missing"

project="$work/Session/Song Project"
mkdir -p "$(dirname "$project")"
set_file=$("$build/tools/make_project" --sets 1 --files 3 --bytes 30000 "$project" | head -n 1)
"$tamsel" save -m "first" "$project" >/dev/null
# The set's two versions, written in turn by the edits.
cp -r "$project" "$work/edited" && "$build/tools/make_project" --sets 1 --files 3 --bytes 30000 --edit "$work/edited" >/dev/null
set_name=${set_file#"$project"/}
cp "$project/$set_name" "$work/set-a.als"
cp "$work/edited/$set_name" "$work/set-b.als"
mkdir -p "$project/Samples/Recorded" "$project/Backup"

window_bench_open_session() {
  coproc HOST { exec "$host" "$bundle" window "$project" 2>"$work/host.log"; }
  host_pid=$HOST_PID
  ask "wait-ready 240" 250
  [ "${answer%% *}" = ready ] || fail "the window has no page: $answer"
}
window_bench_open_session

# The processes measured: the web view's WebKit process below the test host, and the helper the
# module started from the bundle.
descendants_named() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$host_pid" -v want="$1" '
    { parent[$1] = $2; name[$1] = $3 }
    END { for (p in name) if (name[p] ~ want) { q = p; while (q in parent && q != root && q > 1) q = parent[q]; if (q == root) print p } }'
}
helper_process() { ps -e -o pid=,args= | awk -v exe="$tamsel" '$2 == exe && $3 == "helper" { print $1 }' | head -n 1; }
resident_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo 0; }
anonymous_mib() { awk '/^RssAnon/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo 0; }
private_mib() {
  awk '/^Private_(Clean|Dirty):/ { kib += $2 } END { printf "%.1f", kib / 1024 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

edits=0
saves=0
notes_lost=0
save_disabled=0
saves_lost=0
history_shown=0
edit_project() {
  edits=$((edits + 1))
  if [ $((edits % 2)) -eq 1 ]; then cp "$work/set-b.als" "$project/$set_name"; else cp "$work/set-a.als" "$project/$set_name"; fi
  # PELMO_BENCH_STEADY_PROJECT=1 rewrites one take and one backup instead: the files change but
  # their number stays, which tells what the helper keeps per file from what it keeps per session.
  local n=$edits
  [ "${PELMO_BENCH_STEADY_PROJECT:-}" != 1 ] || n=1
  head -c 20000 /dev/urandom >"$project/Samples/Recorded/Take $n.wav"
  cp "$project/$set_name" "$project/Backup/Song [$n].als"
}
# Whether the Save button is enabled, and the page caught up with it, within 30 s.
save_enabled() {
  local until=$(($(date +%s) + 30)) enabled caught_up
  while :; do
    ask "control save-snapshot"
    read -r _ _ _ _ _ _ enabled _ caught_up <<<"$answer"
    [ "$enabled" = 1 ] && [ "$caught_up" = 1 ] && return 0
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.2
  done
}
save_with_note() {
  saves=$((saves + 1))
  local note="Take $saves tightened $$"
  if [ "$history_shown" = 1 ]; then
    click history
    echo "wait-mode status 5000" >&"${HOST[1]}"; IFS= read -r -t 20 answer <&"${HOST[0]}" || true
    history_shown=0
  fi
  click snapshot-note
  sleep 0.3
  xdotool type --delay 30 "$note"
  echo "wait-text \"$note\" 10" >&"${HOST[1]}"
  IFS= read -r -t 20 answer <&"${HOST[0]}" || fail "no answer from the test host to wait-text"
  [ "$answer" = found ] || { notes_lost=$((notes_lost + 1)); ask 'page-action {"action":"note","text":""}'; return; }
  # A Save button still disabled after 30 s is this save's failure, not the run's.
  save_enabled || { save_disabled=$((save_disabled + 1)); ask 'page-action {"action":"note","text":""}'; return; }
  click save-snapshot
  local deadline=$(($(date +%s) + 60))
  until "$tamsel" history "$project" 2>/dev/null | grep -qF "$note"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then saves_lost=$((saves_lost + 1)); return; fi
    sleep 1
  done
  if [ $((saves % 5)) -eq 0 ]; then
    click history
    echo "wait-list \"$note\" 20" >&"${HOST[1]}"; IFS= read -r -t 30 answer <&"${HOST[0]}" || true
    history_shown=1
  fi
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; ${minutes} min, a sample every ${sample} s"
columns='%6s %10s %10s %10s %10s %10s %8s %6s %6s\n'
# shellcheck disable=SC2059
printf "$columns" "min" "webkit" "webkit" "helper" "helper" "helper" "host" "files" "saves"
# shellcheck disable=SC2059
printf "$columns" "" "RSS MiB" "priv MiB" "ticks" "RSS MiB" "anon MiB" "RSS MiB" "" ""
started=$(date +%s)
end=$((started + minutes * 60))
next_edit=$((started + 10))
next_sample=$((started + sample))
helper=$(helper_process)
[ -n "$helper" ] || fail "no helper started from $tamsel"
last_ticks=$(cpu_ticks "$helper")
: >"$work/samples"
while [ "$(date +%s)" -lt "$end" ]; do
  now=$(date +%s)
  if [ "$now" -ge "$next_edit" ]; then
    edit_project
    [ $((edits % 3)) -ne 0 ] || save_with_note
    next_edit=$((next_edit + 10))
  fi
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    current=$(helper_process)
    [ "$current" = "$helper" ] || { echo "the helper changed: $helper -> ${current:-none}"; helper=$current; last_ticks=0; }
    webkit=$(descendants_named '^WebKitWebProces' | head -n 1)
    ticks=$(cpu_ticks "$helper")
    at=$(awk -v s="$((now - started))" 'BEGIN { printf "%.2f", s / 60 }')
    files=$(find "$project" -path "$project/.tamsel" -prune -o -type f -print | wc -l)
    row="$at $(resident_mib "${webkit:-0}") $(private_mib "${webkit:-0}") $((ticks - last_ticks))"
    row="$row $(resident_mib "$helper") $(anonymous_mib "$helper") $(resident_mib "$host_pid") $files $saves"
    echo "$row" >>"$work/samples"
    # shellcheck disable=SC2086,SC2059
    printf "$columns" $row
    last_ticks=$ticks
    next_sample=$((next_sample + sample))
  fi
  sleep 0.5
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "saves: ${saves} asked, $((saves - notes_lost - save_disabled - saves_lost)) landed; note never reached the page:" \
  "${notes_lost}, Save button disabled: ${save_disabled}, clicked save never landed: ${saves_lost}"
window_bench_close

# Least-squares slopes over the samples after the warm-up.
warm=$((minutes >= 30 ? 10 : minutes / 3))
# Columns: 1 minute, 2 WebKit resident, 3 WebKit private, 4 helper ticks, 5 helper resident,
# 6 helper anonymous.
awk -v warm="$warm" -v sample="$sample" '
  function slope(col) { return (n * sxy[col] - sx * sy[col]) / (n * sxx - sx * sx) }
  # The arguments in parentheses: an unparenthesized ">" in a printf is a redirection to a file.
  function memory(label, col) {
    printf("  %s: %.2f MiB per minute; %.1f MiB at %.0f min, %.1f MiB at the end (%+.1f %%)\n", label, slope(col),
      first[col], warm, last[col], first[col] > 0 ? (last[col] - first[col]) * 100 / first[col] : 0)
  }
  $1 >= warm {
    n++; sx += $1; sxx += $1 * $1
    $4 = $4 * 60 / sample
    for (col = 2; col <= 6; col++) {
      sy[col] += $col; sxy[col] += $1 * $col
      if (n == 1) first[col] = $col
      last[col] = $col
    }
  }
  END {
    if (n < 3) { print "too few samples after the warm-up"; exit 1 }
    printf "after %d min of warm-up, %d samples:\n", warm, n
    memory("WebKit process, private", 3)
    memory("WebKit process, resident (with shared libraries)", 2)
    memory("helper, anonymous", 6)
    memory("helper, resident", 5)
    printf "  helper CPU: %.1f ticks per minute on average, slope %.2f ticks per minute per hour\n",
      sy[4] / n, slope(4) * 60
  }' "$work/samples"
