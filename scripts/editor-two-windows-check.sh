#!/usr/bin/env bash
# Two plug-in windows in one host (the test host), as a producer opens Pelmo on two tracks, on a
# generated project against the real helper, with real pointer clicks (xdotool):
#   1. the second window is closed: the first still answers a click on its history button within
#      a second (the host's run loop stays attached to the module);
#   2. the second instance is then removed: the first answers the next click within a second too.
# Exit status 0 only when both held; 77 (skipped) when the build's window holds no web view.
#
# Usage: bash scripts/editor-two-windows-check.sh BUILD
# PELMO_E2E_TIMEOUT bounds the whole run in seconds (default 240).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-two-windows-check.sh BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
picture=$build/plugin/web/window-two-windows.png

if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-240}" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$build"
fi

# shellcheck source=scripts/editor-window-driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/editor-window-driver.sh"
window_setup "editor-two-windows-check" xdotool

project="$work/Two Windows Song Project"
"$make_project" --sets 1 --files 3 --bytes 30000 "$project" >/dev/null
"$tamsel" checkpoint -m "First take" "$project" >/dev/null

coproc HOST { exec "$host" "$bundle" window "$project" 2>"$work/host.log"; }
host_pid=$HOST_PID

ask "wait-ready 120" 150
if [ "${answer%% *}" = no-page ]; then
  echo "editor-two-windows-check: SKIPPED: this build's plug-in window has no web view"
  exit 77
fi
step "the first window shows its page"
ask "other-window 120" 150
step "the second instance's window shows its page too (${answer#other-ready } ms)"

# The click goes through the page in the view's own process, the page bridge and the module's
# message thread: each of them must run once the other window is gone.
ask "close-other"
click history
ask "wait-mode history 1000" 10
step "the second window closed, the first answered a click in ${answer##* } ms"

ask "remove-other"
click history
ask "wait-mode status 1000" 10
step "the second instance removed, the first answered a click in ${answer##* } ms"

mkdir -p "$(dirname "$picture")"
ask "picture \"$picture\""
echo quit >&"${HOST[1]}"
