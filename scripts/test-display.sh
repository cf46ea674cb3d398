#!/usr/bin/env bash
# One X display shared by a whole test run: an Xvfb without a window manager, as bare as a
# producer's display gets. Starting one per test would cost more than most tests take.
#   test-display.sh start STATE   starts it and writes its display and process id to STATE
#   test-display.sh stop STATE    ends the one STATE names
#   test-display.sh run STATE PROGRAM [ARGS...]
#                                 runs PROGRAM on it; fails when it is not running, so a test
#                                 that needs a display never quietly runs without one (listing a
#                                 GoogleTest program's tests needs none)
set -euo pipefail
mode=${1:-} state=${2:-}
[ -n "$mode" ] && [ -n "$state" ] || { echo "usage: $0 start|stop|run STATE [PROGRAM ARGS...]" >&2; exit 2; }
shift 2

stop() {
  [ -f "$state" ] || return 0
  local pid
  pid=$(sed -n 2p "$state")
  rm -f "$state"
  # Only an Xvfb of ours: a process id left from an earlier run may have been reused.
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null || true
  fi
}

case "$mode" in
  start)
    stop
    mkdir -p "$(dirname "$state")"
    numbers=$(mktemp)
    trap 'rm -f "$numbers"' EXIT
    # -displayfd picks a free display and writes its number once it accepts connections. Its
    # output goes nowhere: the test runner waits for the outputs of what it started to close.
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numbers" </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
      [ -s "$numbers" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -s "$numbers" ] || { kill "$pid" 2>/dev/null || true; echo "Xvfb did not start" >&2; exit 1; }
    printf ':%s\n%s\n' "$(head -n 1 "$numbers")" "$pid" >"$state"
    echo "display $(head -n 1 "$state") (Xvfb $pid)"
    ;;
  stop)
    stop
    ;;
  run)
    [ "$#" -ge 1 ] || { echo "run: no program" >&2; exit 2; }
    case " $* " in
      *" --gtest_list_tests "*) exec "$@" ;;
    esac
    [ -f "$state" ] || { echo "no test display: $state is missing (the display fixture did not run)" >&2; exit 1; }
    display=$(sed -n 1p "$state") pid=$(sed -n 2p "$state")
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] || { echo "the test display $display is gone" >&2; exit 1; }
    DISPLAY=$display exec "$@"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
