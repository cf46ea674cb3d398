#!/usr/bin/env bash
# Stops fake_cloud_service with SIGTERM, and then with SIGINT, while a client holds a request
# halfway through its header, and checks that it exits with status 0 within 6 seconds each time
# (the server alone would wait out the client's 10-second header time-out).
#   bash scripts/fake-cloud-stop-check.sh <build folder>
set -euo pipefail
build=$(realpath "${1:?usage: fake-cloud-stop-check.sh <build folder>}")
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
for signal in TERM INT; do
  # Nothing listens on port 9: the check never reaches object storage.
  # The log exists before the service starts: a background job opens its redirect later, and
  # reading a missing log would end this script.
  : >"$work/out"
  "$build/tools/fake_cloud_service/fake_cloud_service" --plain --storage 127.0.0.1:9 >"$work/out" 2>&1 &
  pid=$!
  port=
  for _ in $(seq 1 200); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the service did not start" >&2; cat "$work/out" >&2; exit 1; }
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /api/plugin/cloud HTTP/1.1\r\nHost: 127.0.0.1\r\n' >&3
  sleep 0.2
  start=$(date +%s%N)
  kill "-$signal" "$pid"
  stopped=
  for _ in $(seq 1 120); do
    if ! kill -0 "$pid" 2>/dev/null; then stopped=1; break; fi
    sleep 0.05
  done
  [ -n "$stopped" ] || { echo "SIG$signal: still running after 6 s" >&2; exit 1; }
  status=0
  wait "$pid" || status=$?
  pid=
  exec 3>&-
  [ "$status" -eq 0 ] || { echo "SIG$signal: exit status $status" >&2; cat "$work/out" >&2; exit 1; }
  echo "SIG$signal: stopped in $(( ($(date +%s%N) - start) / 1000000 )) ms"
done
