#!/usr/bin/env bash
# Typing a long note into the plug-in's window (not run by CI): real key events (xdotool, on an
# Xvfb of the run's own) type CHARS characters at RATE a second into the page's note field of a
# window open on a project whose list holds 2,000 rows; after the last key the lag until the
# plug-in holds the whole note (the page sent it as its field held it) and until the page has read
# every state sent back to it, and the CPU time per key of WebKit's web process and of the host
# with everything below it. Fails when either lag is longer than LIMIT seconds.
#
# With --bare, the same keys go into a bare text area in the same kind of web view (the test host's
# bare-note: the plug-in's view component, child program and settings, no page of ours, no editor):
# the floor the view itself sets on this display.
#
# Usage: bench/window_typing_bench.sh [--bare] [BUILD_DIR (default build/release)] [CHARS (5000)] [RATE (200)] [LIMIT (2)]
# BUILD_DIR is a build with the test host's entry point: not Release, or a Release build configured
# with -DTAMSEL_BUILD_TESTS=ON -DPELMO_RELEASE_TEST_HOOKS=ON (the real figures).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"; fi
# shellcheck source=window_bench_setup.sh
. bench/window_bench_setup.sh
bare=0
if [ "${1:-}" = --bare ]; then
  bare=1
  shift
fi
window_bench_build "${1:-build/release}"
# Typing is measured with WebKit's own allocator, as producers run it (the setup puts the idle
# bench's WebKit on the system allocator).
unset Malloc
chars=${2:-5000}
rate=${3:-200}
limit=${4:-2}
trap window_bench_cleanup EXIT

project="$work/Long/Song Project"
[ "$bare" = 1 ] || window_bench_long_project "$project"
# Words of letters, each key one keysym of the default map: no key needs remapping.
awk -v n="$chars" 'BEGIN { srand(7); s = ""; while (length(s) < n) { w = ""; k = 2 + int(rand() * 7);
  for (i = 0; i < k; i++) w = w sprintf("%c", 97 + int(rand() * 26)); s = s w " " } printf "%s", substr(s, 1, n) }' \
  >"$work/note.txt"
[ "$(wc -c <"$work/note.txt")" -eq "$chars" ] || fail "the note is not $chars characters"

# shellcheck source=../scripts/editor-window-driver.sh
. scripts/editor-window-driver.sh
if [ "$bare" = 1 ]; then
  coproc HOST { exec "$host" "$bundle" bare-note 2>"$work/host.log"; }
  host_pid=$HOST_PID
  ask "wait-ready 240" 250
else
  window_bench_open "$project"
fi
sleep 3
# The field takes the keyboard: one key, seen by the plug-in, then taken back.
click snapshot-note
sleep 0.5
printf 'a' >"$work/first.txt"
for attempt in 1 2 3; do
  xdotool type --delay 0 a
  echo "wait-note \"$work/first.txt\" 10" >&"${HOST[1]}"
  IFS= read -r -t 20 answer <&"${HOST[0]}" || fail "no answer from the test host to wait-note"
  case $answer in caught-up*) break ;; esac
  [ "$attempt" -lt 3 ] || fail "the first key never reached the plug-in: $answer"
  click snapshot-note
  sleep 0.5
done
xdotool key BackSpace
printf '' >"$work/empty.txt"
ask "wait-note \"$work/empty.txt\" 20" 30

# CPU time (clock ticks) of the test host and of WebKit's web process below it, summed.
tree_ticks() {
  local pids=("$host_pid") frontier=("$host_pid") next pid
  while [ ${#frontier[@]} -gt 0 ]; do
    next=()
    for pid in "${frontier[@]}"; do
      while read -r child; do next+=("$child"); done < <(cat /proc/"$pid"/task/*/children 2>/dev/null | tr ' ' '\n' | grep .)
    done
    pids+=("${next[@]}")
    frontier=("${next[@]}")
  done
  for pid in "${pids[@]}"; do
    comm=$(tr ' ' _ <"/proc/$pid/comm" 2>/dev/null) && echo "$comm $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null)"
  done | awk '{ t = $13 + $14 } $1 ~ /^WebKitWebProc/ { web += t } { all += t } END { printf "%d %d\n", web, all }'
}

window_bench_load
read -r web_before all_before < <(tree_ticks)
started=$(date +%s%N)
# xdotool alone types faster than its delay asks (about 300 keys a second for 5 ms): the keys go
# in runs of 20, each run not before its time at RATE keys a second.
note=$(cat "$work/note.txt")
for ((at = 0; at < chars; at += 20)); do
  due=$((started + at * 1000000000 / rate))
  now=$(date +%s%N)
  [ "$now" -ge "$due" ] || sleep "$(awk -v ns=$((due - now)) 'BEGIN { printf "%.4f", ns / 1e9 }')"
  xdotool type --delay $((1000 / rate)) "${note:at:20}"
done
typed=$((($(date +%s%N) - started) / 1000000))
ask "wait-note \"$work/note.txt\" 300" 310
read -r _ held all <<<"$answer"
read -r web_after all_after < <(tree_ticks)
hz=$(getconf CLK_TCK)
echo "typed $chars characters in $typed ms ($((chars * 1000 / typed)) a second, asked for $rate)"
echo "after the last key: the plug-in held the whole note in $held ms, its page had drawn every state in $all ms"
awk -v w=$((web_after - web_before)) -v a=$((all_after - all_before)) -v n="$chars" -v hz="$hz" 'BEGIN {
  printf "CPU per key, typing until caught up: web process %.2f ms, host and all below it %.2f ms\n", w * 1000 / hz / n, a * 1000 / hz / n }'
window_bench_load
window_bench_close
[ "$all" -le $((limit * 1000)) ] || fail "typing lagged: ${all} ms after the last key (limit ${limit} s)"
