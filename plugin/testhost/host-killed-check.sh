#!/usr/bin/env bash
# A host that dies with the plug-in's window open takes the window's web view child with it: the
# test host opens a window, waits until the view's child program runs and its page has had time
# to load, and is killed with SIGKILL; the child must be gone within a second. Run it under a
# display (xvfb-run). Everything the host started is killed by its process id at the end.
# Usage: host-killed-check.sh TEST_HOST BUNDLE
set -euo pipefail
host=$1
bundle=$2
work=$(mktemp -d)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

children() { ps -o pid= --ppid "$1" | tr -d ' '; }
# Running: present and not yet a zombie waiting for its new parent to collect it.
running() { [ -e "/proc/$1" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

mkfifo "$work/commands"
"$host" "$bundle" window "" <"$work/commands" >"$work/host.out" 2>"$work/host.log" &
host_pid=$!
started+=("$host_pid")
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
started+=("${others[@]}")

kill -KILL "$host_pid"
for _ in $(seq 1 10); do
  running "$child" || { echo "host-killed-check: the view's child ended with the host"; exit 0; }
  sleep 0.1
done
echo "host-killed-check: the view's child $child still runs a second after its host was killed" >&2
exit 1
