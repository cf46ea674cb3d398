# Sourced by the scripts that drive the real helper against the fake cloud on loopback: s3rver,
# fake_cloud_service (--plain, its action log in $work/actions.log) and an account credential
# in a private Secret Service, so that `tamsel helper` signs in as it would on a computer.
# Call cloud_session_start inside a private session bus (dbus-run-session). Needs $build and
# $work; appends every process it starts to the array pids and stops them in cloud_session_stop.
# cloud_session_tools returns $missing_tool (scripts/missing-tool.sh: 77, or 1 in CI) when s3rver
# or the Secret Service tools are missing; cloud_session_start ends so when the Secret Service
# does not answer. With CLOUD_SESSION_THROTTLE
# set to a file, the transfers pass through scripts/throttle-proxy.py, paced to the rate that
# file holds (bytes a second; empty for full speed); CLOUD_SESSION_RECEIVE_BUFFER (bytes) gives the
# proxy's small receive buffer of a slow link (a second number in the file paces the replies too).
# CLOUD_SESSION_FINALIZE_DELAY (ms) holds each answer to the upload's finalization back that long.
session_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
s3rver=$(dirname "$session_scripts")/tools/fake_cloud/node_modules/.bin/s3rver
pids=()
# shellcheck source=scripts/missing-tool.sh
source "$session_scripts/missing-tool.sh"

cloud_session_tools() {
  [ -x "$s3rver" ] || { echo "s3rver is not installed (npm ci --prefix tools/fake_cloud)"; return "$missing_tool"; }
  local tool
  for tool in /usr/bin/dbus-run-session /usr/bin/gnome-keyring-daemon /usr/bin/secret-tool; do
    [ -x "$tool" ] || { echo "$tool is missing"; return "$missing_tool"; }
  done
}

# Waits until the file has a line matching the pattern, printing that line.
wait_for() {
  local file=$1 pattern=$2 _
  for _ in $(seq 1 600); do
    if grep -q -- "$pattern" "$file" 2>/dev/null; then grep -m1 -- "$pattern" "$file"; return 0; fi
    sleep 0.05
  done
  echo "timed out waiting for \"$pattern\" in $file" >&2
  cat "$file" >&2
  return 1
}

# cloud_session_start [PART_SIZE]: the keyring, the storage, the fake service and the credential.
cloud_session_start() {
  export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
  export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
  export PELMO_OBJECT_CACHE_DIR="$work/object-cache" PELMO_OBJECT_LIBRARY_DIR="$work/library"
  export PELMO_HELPER_LOG="$work/helper.log"
  mkdir -p "$HOME" "$work/s3" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  echo tamsel-check | /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
  pids+=($!)
  "$s3rver" -d "$work/s3" -p 0 -a 127.0.0.1 --configure-bucket pelmo >"$work/s3.log" 2>&1 &
  pids+=($!)
  storage_port=$(wait_for "$work/s3.log" 'S3rver listening' | sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p')
  local storage=127.0.0.1:$storage_port
  if [ -n "${CLOUD_SESSION_THROTTLE:-}" ]; then
    : >"$CLOUD_SESSION_THROTTLE"
    python3 "$session_scripts/throttle-proxy.py" "$storage_port" "$CLOUD_SESSION_THROTTLE" ${CLOUD_SESSION_RECEIVE_BUFFER:+"$CLOUD_SESSION_RECEIVE_BUFFER"} \
      >"$work/throttle.log" 2>&1 &
    pids+=($!)
    storage=$(wait_for "$work/throttle.log" 'listening on' | sed -n 's/.*listening on \(127\.0\.0\.1:[0-9]*\).*/\1/p')
  fi
  "$build/tools/fake_cloud_service/fake_cloud_service" --plain --storage "$storage" \
    --part-size "${1:-5242880}" --log "$work/actions.log" --credential "$work/credential.json" \
    ${CLOUD_SESSION_FINALIZE_DELAY:+--finalize-delay "$CLOUD_SESSION_FINALIZE_DELAY"} >"$work/service.log" 2>&1 &
  pids+=($!)
  export PELMO_APP_URL
  PELMO_APP_URL=$(wait_for "$work/service.log" 'listening on' | sed -n 's|.*listening on \(http://[0-9.:]*\).*|\1|p')
  local _
  for _ in $(seq 1 100); do
    if /usr/bin/secret-tool store --label="Pelmo Helper Account" service "Pelmo Helper Account" account default \
      <"$work/credential.json" 2>"$work/secret.log"; then return 0; fi
    sleep 0.1
  done
  skip_without_tool "the Secret Service did not answer: $(cat "$work/secret.log")"
}

# Links the project's store to the fake's project "proj_1" (what linking through the routes writes).
cloud_link_project() {
  printf '{"projectId":"proj_1","ownerUsername":"producer","projectSlug":"song","projectName":"Song","visibility":"private","linkedAt":"2026-01-01T00:00:00Z"}\n' \
    >"$1/.tamsel/remote.json"
  chmod 600 "$1/.tamsel/remote.json"
}

# Starts `tamsel helper` on a free loopback port: sets helper and address.
start_helper() {
  : >"$PELMO_HELPER_LOG"
  "$build/cmd/tamsel/tamsel" helper -addr 127.0.0.1:0 >>"$work/helper.out" 2>&1 &
  helper=$!
  pids+=("$helper")
  address=$(wait_for "$PELMO_HELPER_LOG" 'listening on' | sed -n 's|.*listening on http://\([0-9.:]*\).*|\1|p')
  # The helper's token goes to curl in a file, never on a command line.
  # A helper off the plug-in's port names its token file for its address.
  printf 'X-Pelmo-Helper-Token: %s\n' "$(cat "$XDG_CONFIG_HOME/Pelmo/helper-token-${address/:/-}")" >"$work/token-header"
}

# sync_request REPLY_FILE PROJECT: POST /cloud/sync; prints the status code.
sync_request() {
  curl -s -o "$1" -w '%{http_code}' -H @"$work/token-header" -H 'Content-Type: application/json' \
    --data "{\"projectRoot\":\"$2\"}" "http://$address/cloud/sync"
}

cloud_session_stop() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
# shellcheck source=scripts/missing-tool.sh
source "$session_scripts/missing-tool.sh"
}
