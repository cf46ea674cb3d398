#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz (apart from the normal build) and runs each one for
# the given number of seconds.
#
#   bash scripts/fuzz.sh [seconds per harness, default 60] [harness ...]
#
# Each harness keeps what it learns in build/fuzz/corpus/<harness> between runs (inside the
# ignored build folder) and starts from generated sets and from the real DAW files in
# ../shared/corpus when they are there (read in place, never copied into the checkout). Crashes, sanitizer reports, inputs slower than 30 s and inputs that take more
# than 2 GB land in build/fuzz/artifacts; the script then ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build/fuzz
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMSEL_SANITIZE=ON -DTAMSEL_UBSAN_POINTER_CHECKS=ON -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_FUZZERS=ON >/dev/null
if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  harnesses=()
  for source in fuzz/*_fuzzer.cpp; do harnesses+=("$(basename "$source" .cpp)"); done
fi
ninja -C "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" "${harnesses[@]}" make_project

# Small generated sets start the set harnesses where the real ones (large, and slow to run under
# the fuzzer's instrumentation) would spend the whole run on a few inputs: each set gzip and
# plain, and for the diff each set before and after an edit.
seeds="$build/seeds"
rm -rf "$seeds" && mkdir -p "$seeds/sets" "$seeds/diffs"
ASAN_OPTIONS=detect_leaks=0 "$build/tools/make_project" --sets 2 --files 2 --bytes 4096 "$seeds/project" >"$seeds/before.txt"
cp -r "$seeds/project" "$seeds/edited"
ASAN_OPTIONS=detect_leaks=0 "$build/tools/make_project" --edit "$seeds/edited" >/dev/null
i=0
while read -r set; do
  gzip -dc "$set" >"$seeds/sets/$i.xml"
  cp "$set" "$seeds/sets/$i.als"
  { cat "$seeds/sets/$i.xml"; printf '\n--after--\n'; gzip -dc "$seeds/edited/${set##*/seeds/project/}"; } >"$seeds/diffs/$i"
  i=$((i + 1))
done <"$seeds/before.txt"

# A field value of $1 bytes, for requests past the servers' limits.
long_field() { head -c "$1" /dev/zero | tr '\0' a; }
# Requests as the page bridge's connections get them: the page's own, and framings to vary.
mkdir -p "$seeds/bridge"
bridge_head='Host: 127.0.0.1:40000\r\n'
bridge_root=/0123456789abcdef0123456789abcdef/
printf "GET ${bridge_root}?v=1 HTTP/1.1\r\n${bridge_head}\r\n" >"$seeds/bridge/page"
printf "GET ${bridge_root}__juce/events?since=7 HTTP/1.1\r\n${bridge_head}\r\n" >"$seeds/bridge/poll"
printf "POST ${bridge_root}__juce/post HTTP/1.1\r\n${bridge_head}Origin: http://127.0.0.1:40000\r\nContent-Length: 2\r\n\r\n[]" >"$seeds/bridge/post"
printf "POST ${bridge_root}__juce/post HTTP/1.1\r\n${bridge_head}Transfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\nX-T: 1\r\n\r\n" >"$seeds/bridge/chunked"
printf "POST ${bridge_root}__juce/post HTTP/1.1\r\n${bridge_head}Transfer-Encoding: chunked\r\n\r\n0\r\nX-Big: %s\r\n\r\n" \
  "$(long_field 70000)" >"$seeds/bridge/trailer"
# A few requests the helper answers: a GET with a query, a chunked POST with a trailer, two
# pipelined requests, one refused on its head.
mkdir -p "$seeds/requests"
printf 'GET /status?projectRoot=%%2Ftmp%%2Fa&x=1 HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n\r\n' >"$seeds/requests/get"
printf 'POST /checkpoint HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n' >"$seeds/requests/chunked"
printf 'POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}GET /b HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n' >"$seeds/requests/pipelined"
printf 'POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello' >"$seeds/requests/refused"
# The long cases the limits are about, which mutation alone reaches only after hours: a header
# just within 64 KiB and one just past it, and a chunked body's 70 KB trailer.
printf 'GET /health HTTP/1.1\r\nHost: x\r\nX-Long: %s\r\n\r\n' "$(long_field 65400)" >"$seeds/requests/header-64k"
printf 'GET /health HTTP/1.1\r\nHost: x\r\nX-Long: %s\r\n\r\n' "$(long_field 65600)" >"$seeds/requests/header-past-64k"
printf 'POST /checkpoint HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Big: %s\r\n\r\n' \
  "$(long_field 70000)" >"$seeds/requests/trailer-70k"

shared=../shared/corpus
seeds_for() {
  case "$1" in
    set_reader_fuzzer) echo "$seeds/sets"; for d in als als-derived bad; do [ -d "$shared/$d" ] && echo "$shared/$d"; done ;;
    set_diff_fuzzer) echo "$seeds/diffs"; echo "$seeds/sets" ;;
    flp_reader_fuzzer) for d in flp bad; do [ -d "$shared/$d" ] && echo "$shared/$d"; done ;;
    bridge_request_fuzzer) echo "$seeds/bridge" ;;
    helper_request_fuzzer) echo "$seeds/requests" ;;
  esac
  return 0
}

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
status=0
for harness in "${harnesses[@]}"; do
  corpus="$build/corpus/$harness"
  mkdir -p "$corpus"
  mapfile -t seed_dirs < <(seeds_for "$harness")
  echo "== $harness: $seconds s"
  # The helper's and the bridge's parsers have limits past libFuzzer's default 4 KiB inputs; its
  # length control would take hours to let inputs grow that long, so it is off for them.
  options=()
  [ "$harness" = bridge_request_fuzzer ] && options=(-max_len=131072 -len_control=0)
  [ "$harness" = helper_request_fuzzer ] && options=(-max_len=140000 -len_control=0)
  if ! "$build/fuzz/$harness" "${options[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$harness-" "$corpus" "${seed_dirs[@]}" >"$build/$harness.log" 2>&1; then
    status=1
    echo "   found a fault: see $build/$harness.log and $build/artifacts/"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE" "$build/$harness.log" || true
done
exit $status
