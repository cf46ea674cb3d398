#!/usr/bin/env bash
# The Pelmo plug-in in a third-party host: Ardour's headless Lua session (ardour7-lua) on its
# dummy audio back end creates a session with the built Pelmo.vst3 on a track, the plug-in's
# saved state in the session is bound to a project folder, and the session is opened (Ardour
# hands the state to a new instance) and saved twice over; the plug-in's state in both saved
# snapshots must name the project folder. About 15 s.
# Usage: scripts/ardour-host-check.sh BUILD_DIR   (a build without sanitizers, such as build/release:
# Ardour, built without AddressSanitizer, cannot load a module built with it)
# Exit status 0 when the state came back, 1 when a step failed, 2 on wrong usage.
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: scripts/ardour-host-check.sh BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
bundle=$(find "$build/plugin/Pelmo_artefacts" -maxdepth 3 -type d -name Pelmo.vst3 2>/dev/null | head -n 1)
if [ -z "$bundle" ]; then
  echo "ardour-host-check: no Pelmo.vst3 in $build; build the plug-in first (see README.md)" >&2
  exit 1
fi
ardour_lua=$(command -v ardour7-lua || true)
if [ -z "$ardour_lua" ]; then
  echo "ardour-host-check: ardour7-lua not found (Debian package ardour)" >&2
  exit 1
fi
scanner=/usr/lib/ardour7/ardour-vst3-scanner

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmo-ardour.XXXXXX")
# A failed run keeps its folder (Ardour's session, settings and plug-in cache) for a look.
finish() {
  local status=$?
  if [ "$status" -eq 0 ]; then rm -rf -- "$work"; else echo "ardour-host-check: kept $work" >&2; fi
}
trap finish EXIT
# Ardour and the plug-in keep their settings, caches and presets under these folders only.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export PELMO_HELPER_LOG="$work/helper.log"
# The per-user VST3 folder, where a producer installs plug-ins on Linux; Ardour searches it.
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
ln -s "$bundle" "$HOME/.vst3/Pelmo.vst3"

# A headless session only reads Ardour's plug-in cache; the scanner (what Ardour's window runs
# on a plug-in scan) indexes the bundle into it.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/Pelmo.vst3"

lua() { timeout 120 "$ardour_lua" "$here/ardour-host-check.lua" "$@"; }
session="$work/session"
project="$work/Café & Co \"Demo\" Project"
mkdir -p "$project"
# Ardour 7.3 deadlocks when a preset is loaded into a live JUCE plug-in (its restartComponent
# handler waits on a lock its own preset loading holds), so the state is bound the way a saved
# project carries it: written into the session file, which Ardour hands to the plug-in on load.
# The bound text has the é as UTF-8 and the plug-in writes it as &#233;, so the state found in
# the snapshots saved after each load is the plug-in's own, not a copy Ardour kept.
lua create "$session" pelmo-check
lua bind "$session/pelmo-check.ardour" "$project"
lua reload "$session" pelmo-check reloaded
lua reload "$session" reloaded again

expected='projectFolder="'"$work"'/Caf&#233; &amp; Co &quot;Demo&quot; Project"'
status=0
for snapshot in reloaded again; do
  state=$(lua show "$session/$snapshot.ardour")
  if [[ "$state" == *"$expected"* ]]; then
    echo "$snapshot.ardour: Pelmo gave back its state: $state"
  else
    echo "ardour-host-check: Pelmo's state in $snapshot.ardour does not hold $expected: $state" >&2
    status=1
  fi
done
exit "$status"
