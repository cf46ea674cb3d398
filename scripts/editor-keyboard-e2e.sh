#!/usr/bin/env bash
# The keyboard in the plug-in's window, with real X input (xdotool) in the test host on a
# generated project against the real helper, on a bare display or under a window manager that
# focuses on click (openbox), as a producer's desktop has one:
#   1. the note field clicked and one letter typed, eight times: every letter lands (a click that
#      handed the keyboard to the host's window lost every second one);
#   2. Ideas -> "Create alternate idea..." from the keyboard, "Darker drop" typed as soon as the
#      prompt shows, Escape closes it; opened again, the name typed and Return creates the idea;
#   3. "Open idea" taken (answered as the page answers the offer): the window says it cannot
#      confirm the open (the run's helper only logs it) and withdraws the handoff, and the window
#      reopened with real focus stays on the project it never left;
#   4. the restore chooser's "New Folder" box (the chooser is JUCE's own window): a name typed
#      as soon as the box shows lands in its field, and Return creates that folder.
# A picture of the window is written at the end. Exit status 0 only when every step held; 77
# (skipped) when the build's window holds no web view.
#
# Usage: bash scripts/editor-keyboard-e2e.sh BUILD [bare|openbox] [PICTURE]
# PELMO_E2E_TIMEOUT bounds the whole run in seconds (default 240).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/editor-keyboard-e2e.sh BUILD [bare|openbox] [PICTURE]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
desktop=${2:-bare}
picture=${3:-$build/plugin/web/window-keyboard-$desktop.png}
case $picture in /*) ;; *) picture=$PWD/$picture ;; esac
case $desktop in bare | openbox) ;; *) echo "editor-keyboard-e2e: unknown desktop $desktop" >&2; exit 2 ;; esac

if [ -z "${PELMO_E2E_INSIDE:-}" ]; then
  exec env PELMO_E2E_INSIDE=1 timeout --kill-after=15 "${PELMO_E2E_TIMEOUT:-240}" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$build" "$desktop" "$picture"
fi

# shellcheck source=scripts/editor-window-driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/editor-window-driver.sh"
needed=(xdotool)
[ "$desktop" = openbox ] && needed+=(openbox)
window_setup "editor-keyboard-e2e ($desktop)" "${needed[@]}"
# The helper opens nothing: it logs what it would open.
export PELMO_TEST_OPENER_LOG=$work/opened.txt

if [ "$desktop" = openbox ]; then
  window_start_openbox
  step "openbox manages the display"
fi

project="$work/Keys Song Project"
"$make_project" --sets 1 --files 3 --bytes 30000 "$project" >/dev/null
"$tamsel" checkpoint -m "First idea" "$project" >/dev/null

coproc HOST { exec "$host" "$bundle" window "$project" 2>"$work/host.log"; }
host_pid=$HOST_PID


ask "wait-ready 120" 150
if [ "${answer%% *}" = no-page ]; then
  echo "editor-keyboard-e2e: SKIPPED: this build's plug-in window has no web view"
  exit 77
fi
step "the page announced itself (${answer#ready } ms after the window opened)"

# 1. Eight clicks, one letter after each. The view's first focus takes WebKit a moment.
ask "control snapshot-note"
read -r _ _ x y w h _ _ <<<"$answer"
letters=abcdefgh
for i in $(seq 0 7); do
  xdotool mousemove --sync $((x + w / 2 + i * 9)) $((y + h / 2)) click 1
  if [ "$i" = 0 ]; then sleep 1.5; else sleep 0.5; fi
  xdotool type "${letters:$i:1}"
done
printf '%s' "$letters" > "$work/letters.txt"
ask "wait-note \"$work/letters.txt\" 10" 20
case $answer in caught-up*) ;; *) fail "not every letter landed: $answer" ;; esac
step "eight clicks in the note field, eight letters in it"
ask 'page-action {"action":"note","text":""}'

# 2. The idea-name prompt: opened from the idea selector with the keyboard (the last item),
# typed into as soon as the window shows it, then Escape; then again, and Return creates the idea.
open_prompt() {
  click idea-selector
  sleep 0.5
  xdotool key Up Return
  ask "wait-text \"Pelmo will create a separate project folder\" 15" 20
}
open_prompt
xdotool type --delay 30 "Darker drop"
xdotool key Escape
ask "wait-text \"Idea creation cancelled.\" 15" 20
step "the prompt typed into at once closes on Escape"
open_prompt
xdotool type --delay 30 "Darker drop"
xdotool key Return
ask "wait-text \"Created Darker drop.\" 60" 70
step "the name typed at once created the idea"

# 3. "Open idea" (as the page answers the offer): the helper answers, nothing opens, and the
# window says so instead of showing "Opening" for ever.
ask "wait-text \"Close this project and open\" 15" 20
ask "answer 1"
ask "wait-text \"Could not confirm that Darker drop opened.\" 40" 50
grep -q '^document .*\.als$' "$work/opened.txt" || fail "the helper was not asked to open the idea's set"
handoff=$(find "$HOME" -name ableton-open-handoff.json | head -n 1)
[ -z "$handoff" ] || fail "the open nothing confirmed left its handoff for a later window: $handoff"
step "the window says it cannot confirm the open and withdrew the handoff"
ask "answer 0"
ask "reopen"
ask "wait-ready 120" 150
ask probe
folder=$(printf '%s' "$answer" | sed -n 's/.*"projectFolder": *"\([^"]*\)".*/\1/p')
[ "$folder" = "$project" ] || fail "the reopened window moved to \"$folder\" instead of staying on \"$project\""
step "the window reopened stays on its own project"

# 4. A snapshot picked in the history, "Restore", then the chooser's "New Folder".
visible_window() { # NAME [S]: the id of the first shown window called NAME, at most S s (30)
  local id= until=$(($(date +%s) + ${2:-30}))
  until id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$id" ]; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.05
  done
  printf '%s' "$id"
}
click history
# The row is picked with the list's revision as the page sends it; a poll that refreshed the list
# in between makes the window ignore the pick (a stale row), so it is picked again until the
# snapshot's Restore shows. A click on History that landed while the reopened window was still
# settling on a loaded machine changed nothing: the list still shows the changes, so click again.
restore_shown=
for n in $(seq 1 240); do
  ask probe
  mode=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["list"].get("mode", ""))' "$answer")
  row=$(python3 -c 'import json, sys; l = json.loads(sys.argv[1])["list"]; r = l["rows"]
print(json.dumps({"action": "row", "index": 0, "identifier": r[0]["identifier"], "revision": l["revision"]}) if r and l.get("mode") == "history" else "")' "$answer")
  if [ -n "$row" ]; then
    ask "page-action $row"
    for _ in $(seq 1 20); do
      ask "control restore"
      read -r _ _ _ _ _ _ _ visible _ <<<"$answer"
      [ "$visible" = 1 ] && restore_shown=1 && break
      sleep 0.25
    done
    [ -n "$restore_shown" ] && break
  fi
  [ "$mode" != history ] && [ $((n % 10)) = 0 ] && click history
  sleep 0.5
done
[ -n "$restore_shown" ] || fail "no snapshot of the history showed its Restore"
click restore
chooser=$(visible_window "^Choose where to restore the snapshot$") || fail "the restore chooser did not show"
eval "$(xdotool getwindowgeometry --shell "$chooser")"
# JUCE's chooser puts "New Folder" at its bottom left: 16 px in, 26 px tall, 10 px above the
# edge. A click before the chooser drew its content meets no button yet: clicked again then.
box=
for _ in 1 2 3 4 5; do
  xdotool mousemove --sync $((X + 40)) $((Y + HEIGHT - 24)) click 1
  box=$(visible_window "^New Folder$" 3) && break
done
[ -n "$box" ] || fail "the chooser's New Folder box did not show"
# A producer types once the box is in front and holds the keyboard, which the display hands it a
# moment after showing it.
focused=
for _ in $(seq 1 100); do
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$box" ] && focused=1 && break
  sleep 0.05
done
[ -n "$focused" ] || fail "the chooser's New Folder box never took the keyboard"
xdotool type --delay 30 "Fresh takes"
xdotool key Return
for _ in $(seq 1 100); do [ -d "$work/Fresh takes" ] && break; sleep 0.1; done
# On a loaded bare display about one run in twenty, the name stood in the field (as a picture of
# the screen showed) yet that Return took no effect and the box stayed. What this step guards is
# the typed name, which a second Return then proves, as a producer would press it again.
if [ ! -d "$work/Fresh takes" ] && [ "$(xdotool search --onlyvisible --name "^New Folder$" 2>/dev/null | head -n 1)" = "$box" ]; then
  step "Return left the New Folder box open; pressed again"
  xdotool key Return
  for _ in $(seq 1 100); do [ -d "$work/Fresh takes" ] && break; sleep 0.1; done
fi
[ -d "$work/Fresh takes" ] || fail "the name typed at once into the chooser's New Folder box was lost"
xdotool key Escape
step "a name typed at once into the chooser's New Folder box made the folder"

mkdir -p "$(dirname "$picture")"
ask "picture \"$picture\""
echo quit >&"${HOST[1]}"
wait "$host_pid" || true
host_pid=
echo "editor-keyboard-e2e ($desktop): passed in $(($(date +%s) - started)) s"
