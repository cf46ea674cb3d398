#!/usr/bin/env bash
# What the plug-in's window shows as it opens, and what opening it costs the host's loop, in the
# test host on a generated project against the real helper, on a bare display or under a window
# manager (openbox), as a producer's desktop has one: the window is closed and opened in a new
# host window 10 times (`openings` of the test host's window command), with a picture of the
# plug-in's window every 20 ms for 1 s from each mapping on. No picture may be white (the window
# is dark from its first mapped frame), and no message of the host's loop in the 3 s after an
# opening may wait more than 100 ms (the web view's child starts beside the loop, not inside one
# of its messages). The longest hold of the loop is printed as well: what it adds to the wait is
# running code, which a loaded machine or the sanitizers' build stretch, so it decides nothing;
# the process's first opening (the window the run starts with) is printed beside the later ones.
# Exit status 0 only when both held; 77 (skipped) when the build's window holds no web view.
#
# Usage: bash scripts/editor-opening-check.sh BUILD [bare|openbox] [OPENINGS]
# PELMO_E2E_TIMEOUT bounds the whole run in seconds (default 240).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-opening-check.sh BUILD [bare|openbox] [OPENINGS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
desktop=${2:-openbox}
openings=${3:-10}
picture=$build/plugin/web/window-opening-$desktop.png
case $desktop in bare | openbox) ;; *) echo "editor-opening-check: unknown desktop $desktop" >&2; exit 2 ;; esac

if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-240}" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$build" "$desktop" "$openings"
fi

# shellcheck source=scripts/editor-window-driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/editor-window-driver.sh"
needed=()
[ "$desktop" = openbox ] && needed+=(openbox)
window_setup "editor-opening-check ($desktop)" "${needed[@]}"
export PELMO_TEST_OPENER_LOG=$work/opened.txt

if [ "$desktop" = openbox ]; then
  window_start_openbox
fi

project="$work/Opening Song Project"
"$make_project" --sets 1 --files 3 --bytes 30000 "$project" >/dev/null

coproc HOST { exec "$host" "$bundle" window "$project" 2>"$work/host.log"; }
host_pid=$HOST_PID
ask "wait-ready 120" 150
if [ "${answer%% *}" = no-page ]; then
  echo "editor-opening-check: SKIPPED: this build's plug-in window has no web view"
  exit 77
fi
ask "first-opening"
step "the process's first opening: ${answer#first-opening }"
ask "openings $openings" $((openings * 30))
step "$answer"
read -r _ _ _ white _ _ _ _ _ waited _ <<<"$answer"
[ "$white" = 0 ] || fail "$white of $openings openings showed white: $answer"
[ "$waited" -le 100 ] || fail "a message of the host's loop waited $waited ms after an opening: $answer"
echo quit >&"${HOST[1]}"
wait "$host_pid" || true
host_pid=
echo "editor-opening-check ($desktop): passed in $(($(date +%s) - started)) s"
