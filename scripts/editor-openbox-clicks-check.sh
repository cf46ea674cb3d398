#!/usr/bin/env bash
# Real pointer events on the plug-in's window under a window manager that frames it (openbox), as
# a producer's desktop does: the test host's `control ID` must give the control's place on the
# screen, not inside the frame, so that the pointer lands on it. Resting on the history button and
# on the project notice shows their tooltips in the web view the plug-in has (WebKitGTK); then the
# history button is clicked four times (xdotool) and the window's list must switch between the
# history and the status after each click. Exit status 0 only when every tooltip showed and every
# click landed; 77 (skipped) when the build's window holds no web view.
#
# Usage: bash scripts/editor-openbox-clicks-check.sh BUILD
# PELMO_E2E_TIMEOUT bounds the whole run in seconds (default 180).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-openbox-clicks-check.sh BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
picture=$build/plugin/web/window-openbox-clicks.png

if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-180}" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$build"
fi

# shellcheck source=scripts/editor-window-driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/editor-window-driver.sh"
window_setup "editor-openbox-clicks-check" xdotool openbox
window_start_openbox
step "openbox manages the display"

project="$work/Framed Song Project"
"$make_project" --sets 1 --files 3 --bytes 30000 "$project" >/dev/null
"$tamsel" checkpoint -m "First take" "$project" >/dev/null

# The folder named relative to the host's folder: the host's command line then names no project,
# and the window cannot confirm the folder it remembers, as in a DAW whose open set it cannot read.
coproc HOST { cd "$work" && exec "$host" "$bundle" window "${project##*/}" 2>"$work/host.log"; }
host_pid=$HOST_PID
ask "wait-ready 120" 150
if [ "${answer%% *}" = no-page ]; then
  echo "editor-openbox-clicks-check: SKIPPED: this build's plug-in window has no web view"
  exit 77
fi
step "the page announced itself (${answer#ready } ms after the window opened)"

# A tooltip shows where the pointer rests: History's own, and the project notice's whole text. At
# the window's width WebKitGTK cuts the notice ("...in Ableto…") by less than a pixel. Each one is
# looked for once the one before has gone, with the pointer off the window.
tooltip_gone() {
  point_at 1200 700
  local until=$(($(date +%s) + 10))
  until ask "tooltip" && [ "$answer" = none ]; do
    [ "$(date +%s)" -lt "$until" ] || fail "a tooltip stays in the window with the pointer off it: $answer"
    sleep 0.2
  done
}
for target in history project-notice; do
  tooltip_gone
  rest_on "$target"
  ask "tooltip 10" 20
  [ "${answer%% *}" = tooltip ] || fail "no tooltip showed with the pointer resting on $target"
  step "the pointer resting on $target shows its tooltip (${answer#tooltip })"
done
tooltip_gone

for mode in history status history status; do
  click history
  echo "wait-mode $mode 10000" >&"${HOST[1]}"
  IFS= read -r -t 30 answer <&"${HOST[0]}" || fail "no answer from the test host to wait-mode"
  [ "${answer%% *}" = mode ] || fail "a click on the history button at its place did not reach it: $answer"
  step "the click on the history button showed the $mode"
done
echo quit >&"${HOST[1]}"
wait "$host_pid" || true
host_pid=
echo "editor-openbox-clicks-check: passed in $(($(date +%s) - started)) s"
