#!/usr/bin/env bash
# The page's own memory in WebKitGTK over a producer's session played faster than real time (not
# run by CI): the built page, served as the plug-in's bridge serves it, in WebKitGTK's MiniBrowser
# under Xvfb, with WebKit's own allocator, while bench/page_session_server.mjs plays the status
# polls, edits, typed notes and saves into it at SPEED times their real pace. Every SAMPLE seconds
# it prints the web process's resident size, and at the end the slope over the second half of the
# run. No plug-in build is needed, so a change to the page is measured in minutes; the window's
# own figures come from bench/window_session_bench.sh.
#
# Usage: bench/page_webkit_memory_bench.sh [MINUTES (default 10)] [SPEED (default 10)] [SAMPLE (default 30)]
# PELMO_BENCH_SYSTEM_MALLOC=1 sets Malloc=1 (the system's allocator), as the window checks do;
# PELMO_PAGE_HTML names a page built elsewhere (another version of it, to compare).
#
# WebKit draws the page as the plug-in's window has it drawn: without accelerated compositing
# (JUCE's view sets WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, which the MiniBrowser has no option
# for; WEBKIT_DISABLE_COMPOSITING_MODE=1 is the same to WebKit). The MiniBrowser's default draws
# through GL (llvmpipe under Xvfb) with Skia's GPU caches and drawing threads, 150 to 230 MiB that
# the window never holds; PELMO_BENCH_COMPOSITING=1 measures that way instead.
# The MiniBrowser also lacks the memory limit the window gives its web process
# (plugin/web/WebViewPrivateContext.cpp), so this measures what the page leaves WebKit to free,
# before WebKit is made to give it back.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
speed=${2:-10}
sample=${3:-30}
browser=$(ls /usr/lib/*/webkit2gtk-4.*/MiniBrowser 2>/dev/null | head -n 1 || true)
if [ -z "$browser" ]; then
  echo "page_webkit_memory_bench: WebKitGTK's MiniBrowser is missing" >&2
  exit 2
fi
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"; fi
work=$(mktemp -d)
server_pid=
browser_pid=
cleanup() {
  [ -z "$browser_pid" ] || kill "$browser_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
if [ "${PELMO_BENCH_SYSTEM_MALLOC:-}" = 1 ]; then export Malloc=1; else unset Malloc; fi
if [ "${PELMO_BENCH_COMPOSITING:-}" = 1 ]; then unset WEBKIT_DISABLE_COMPOSITING_MODE; else export WEBKIT_DISABLE_COMPOSITING_MODE=1; fi

if [ -n "${PELMO_PAGE_HTML:-}" ]; then cp "$PELMO_PAGE_HTML" "$work/index.html"; else node plugin/web/page/build.mjs "$work/index.html" >/dev/null; fi
node bench/page_session_server.mjs "$work/index.html" plugin/web/assets plugin/web/testdata "$speed" >"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do grep -q '^url ' "$work/server.log" && break; sleep 0.1; done
url=$(sed -n 's/^url //p' "$work/server.log")
[ -n "$url" ] || { echo "page_webkit_memory_bench: the page's server did not start" >&2; exit 1; }
"$browser" --geometry=936x460 "$url" >"$work/browser.log" 2>&1 &
browser_pid=$!

# The web process below the browser, by its parent chain.
web_process() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$browser_pid" '
    { parent[$1] = $2; name[$1] = $3 }
    END { for (p in name) if (name[p] ~ /^WebKitWebProces/) { q = p; while (q in parent && q != root && q > 1) q = parent[q]; if (q == root) print p } }' |
    head -n 1
}
resident_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
# On a loaded machine the browser starts its web process half a minute or more after it was
# started itself: the session is timed from the process's start.
for _ in $(seq 1 240); do [ -z "$(web_process)" ] || break; sleep 0.5; done

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; speed ${speed}x, ${minutes} min;" \
  "compositing $([ -n "${WEBKIT_DISABLE_COMPOSITING_MODE:-}" ] && echo off || echo on)"
started=$(date +%s)
end=$((started + minutes * 60))
: >"$work/samples"
while [ "$(date +%s)" -lt "$end" ]; do
  sleep "$sample"
  pid=$(web_process)
  [ -n "$pid" ] || { echo "page_webkit_memory_bench: no web process" >&2; exit 1; }
  at=$(($(date +%s) - started))
  rss=$(resident_mib "$pid")
  rounds=$(grep -c '^round' "$work/server.log" || true)
  echo "$at $rss" >>"$work/samples"
  echo "t ${at} s  web process ${rss} MiB  saves ${rounds} (session time $(awk -v a="$at" -v s="$speed" "BEGIN { printf \"%.0f\", a * s / 60 }") min)"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
# Least-squares slope over the second half, per minute of real and of session time.
awk -v total="$((minutes * 60))" -v speed="$speed" '
  $1 >= total / 2 { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
  END {
    if (n < 2) { print "too few samples"; exit }
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60
    printf "web process slope over the second half: %.2f MiB per minute (%.3f MiB per session minute)\n", slope, slope / speed
  }' "$work/samples"
