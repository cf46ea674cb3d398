# Sourced by the benchmarks that start `tamsel helper`: a temporary work folder with its own home,
# configuration, state and object folders, removed on exit with the helper still running, and
# the helper's start, stop and resident size. Needs $tamsel and $work_parent; takes the folder's
# name prefix as its first argument.
work=$(mktemp -d "$work_parent/$1.XXXXXX")
helper_pid=""
cleanup() {
  if [ -n "$helper_pid" ]; then kill "$helper_pid" 2>/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export PELMO_OBJECT_CACHE_DIR="$work/cache" PELMO_OBJECT_LIBRARY_DIR="$work/library"
export PELMO_HELPER_LOG="$work/helper.log"
mkdir -p "$HOME"

# Starts the helper on a free loopback port; sets helper_pid and address.
start_helper() {
  : >"$PELMO_HELPER_LOG"
  "$tamsel" helper -addr 127.0.0.1:0 &
  helper_pid=$!
  for _ in $(seq 1 200); do
    if grep -q 'listening on' "$PELMO_HELPER_LOG" 2>/dev/null; then break; fi
    sleep 0.05
  done
  address=$(sed -n 's|.*listening on http://\([0-9.:]*\).*|\1|p' "$PELMO_HELPER_LOG" | head -n 1)
  # A helper off the plug-in's port names its token file for its address.
  token_file="$XDG_CONFIG_HOME/Pelmo/helper-token-${address/:/-}"
}
stop_helper() {
  kill -TERM "$helper_pid"
  wait "$helper_pid" || true
  helper_pid=""
}
# The helper's resident size in MiB, and the largest it has been since it started.
helper_rss_mib() { awk '/VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$helper_pid/status"; }
helper_peak_mib() { awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$helper_pid/status"; }
