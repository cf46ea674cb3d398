#!/usr/bin/env bash
# A host that dies with the plug-in's window open takes the window's web view child with it: the
# test host opens a window, waits until the view's child program runs and its page has had time
# to load, and is killed with SIGKILL; the child must be gone within a second. Run it under a
# display (xvfb-run). Everything the host started and still runs is killed at the end.
# Usage: host-killed-check.sh TEST_HOST BUNDLE
set -euo pipefail
host=$1
bundle=$2
work=$(mktemp -d)
# Each process as its id and its start (clock ticks after boot): an id alone may name another
# process by the end (the host and the view's child end during the check, and on a busy machine
# their ids are soon taken), and a SIGKILL then ends a stranger, another test's program.
started=()
started_at() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
remember() {
  local pid
  for pid in "$@"; do started+=("$pid:$(started_at "$pid")"); done
}
cleanup() {
  local entry
  for entry in "${started[@]}"; do
    [ "$(started_at "${entry%%:*}")" != "${entry#*:}" ] || kill -KILL "${entry%%:*}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

children() { ps -o pid= --ppid "$1" | tr -d ' '; }
# Running: present and not yet a zombie waiting for its new parent to collect it.
running() { [ -e "/proc/$1" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

mkfifo "$work/commands"
"$host" "$bundle" window "" <"$work/commands" >"$work/host.out" 2>"$work/host.log" &
host_pid=$!
remember "$host_pid"
exec 3>"$work/commands"  # the window's command channel stays open: it waits for commands

child=
for _ in $(seq 1 1200); do
  for pid in $(children "$host_pid"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pelmo-web-view ] && child=$pid
  done
  [ -n "$child" ] && break
  if ! kill -0 "$host_pid" 2>/dev/null; then
    echo "host-killed-check: the host ended before its window's view started" >&2
    cat "$work/host.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$child" ] || { echo "host-killed-check: the window's view never started its child" >&2; exit 1; }
sleep 3
# The helper the module started outlives the host on purpose; the check ends it afterwards.
mapfile -t others < <(children "$host_pid")
remember "${others[@]}"

kill -KILL "$host_pid"
for _ in $(seq 1 10); do
  running "$child" || { echo "host-killed-check: the view's child ended with the host"; exit 0; }
  sleep 0.1
done
echo "host-killed-check: the view's child $child still runs a second after its host was killed" >&2
exit 1
