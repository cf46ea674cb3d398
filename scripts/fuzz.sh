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
# than 2 GB (the avatar harness: 384 MB, or one block of 64 MB) land in build/fuzz/artifacts; the script then ends with status 1.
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

# Replies of the cloud and account services: what each action answers, and a proxy's page.
mkdir -p "$seeds/cloud" "$seeds/account" "$seeds/avatars"
cloud_project='{"id":"p1","ownerUsername":"ana","slug":"song","name":"Song","projectUrl":"https://pelmo.example/ana/song","visibility":"private","lineageId":"l1","refs":[{"name":"main","headId":"sha256:aa","displayName":"Main"}]}'
printf '\000{"ok":true,"project":%s,"projects":[%s],"remoteRefs":[{"name":"main","headId":"sha256:aa"}]}' "$cloud_project" "$cloud_project" >"$seeds/cloud/project"
printf '\000{"ok":true,"checkpoints":[{"id":"sha256:aa","ideaId":"main","parentIds":[],"createdAt":"2026-01-02T03:04:05Z","message":"m","sourceDaw":"ableton","files":[{"path":"a.als","size":3}]}],"nextCursor":"c","ancestry":{"checkpoints":[],"frontier":["sha256:aa"],"missingIds":[]}}' >"$seeds/cloud/history"
printf '\000{"ok":true,"missingObjects":[{"id":"sha256:bb","url":"http://127.0.0.1:9/o","headers":{"a":"b"},"multipart":{"uploadId":"u","partSize":5242880,"parts":[{"partNumber":1,"url":"http://127.0.0.1:9/p"}]}}],"uploadSessionId":"s","repairPage":{"objects":[],"nextStatus":"done","nextCursor":null}}' >"$seeds/cloud/upload"
printf '\011<html><body>502 Bad Gateway</body></html>' >"$seeds/cloud/proxy"
account='{"clerkId":"c","username":"ana","displayName":"Ana","primaryEmail":"a@example.com","avatarUrl":"https://pelmo.example/a.png"}'
device='{"id":"d","name":"Studio","platform":"macos","helperVersion":"1.0.0","status":"active","createdAt":1700000000000}'
printf '\000{"ok":true,"state":"connected","account":%s,"device":%s}' "$account" "$device" >"$seeds/account/status"
printf '\001{"ok":true,"accessToken":"a","refreshToken":"r","expiresIn":3600,"refreshExpiresIn":86400,"account":%s,"device":%s}' "$account" "$device" >"$seeds/account/token"
printf '\003{"ok":false,"state":"revoked","errorCode":"revoked","message":"Signed out elsewhere."}' >"$seeds/account/refused"
# Account pictures: a PNG and a GIF made here; a JPEG's markers the fuzzer reaches from its start.
python3 - "$seeds/avatars" <<'PY'
import struct, sys, zlib
folder = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes([x * 60, 255 - x * 60, 128, 255]) * 4 for x in range(4))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(folder + "/picture.png", "wb").write(png)
gif = b"GIF89a\x02\x00\x02\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff,\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03D\x02\x05\x00;"
open(folder + "/picture.gif", "wb").write(gif)
open(folder + "/picture.jpg", "wb").write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9")
# A 512 by 512 picture whose pixel data inflates to 128 MiB: past the harness's memory limit
# unless the decoder stops at what the declared size calls for.
bomb = zlib.compressobj(9)
data = b"".join(bomb.compress(b"\0" * (1 << 20)) for _ in range(128)) + bomb.flush()
open(folder + "/inflating.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 512, 512, 8, 6, 0, 0, 0)) + chunk(b"IDAT", data) + chunk(b"IEND", b""))
PY

shared=../shared/corpus
seeds_for() {
  case "$1" in
    set_reader_fuzzer) echo "$seeds/sets"; for d in als als-derived bad; do [ -d "$shared/$d" ] && echo "$shared/$d"; done ;;
    set_diff_fuzzer) echo "$seeds/diffs"; echo "$seeds/sets" ;;
    flp_reader_fuzzer) for d in flp bad; do [ -d "$shared/$d" ] && echo "$shared/$d"; done ;;
    bridge_request_fuzzer) echo "$seeds/bridge" ;;
    helper_request_fuzzer) echo "$seeds/requests" ;;
    cloud_reply_fuzzer) echo "$seeds/cloud" ;;
    account_reply_fuzzer) echo "$seeds/account" ;;
    avatar_fuzzer) echo "$seeds/avatars" ;;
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
  options=(-rss_limit_mb=2048)
  [ "$harness" = bridge_request_fuzzer ] && options+=(-max_len=131072 -len_control=0)
  [ "$harness" = helper_request_fuzzer ] && options+=(-max_len=140000 -len_control=0)
  # A picture of at most 512 by 512 pixels needs a few megabytes to decode; the limits are far
  # below what 128 KiB of pixel data may inflate to (128 MiB, the seed inflating.png).
  [ "$harness" = avatar_fuzzer ] && options=(-rss_limit_mb=384 -malloc_limit_mb=64 -max_len=200000)
  if ! "$build/fuzz/$harness" "${options[@]}" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$harness-" "$corpus" "${seed_dirs[@]}" >"$build/$harness.log" 2>&1; then
    status=1
    echo "   found a fault: see $build/$harness.log and $build/artifacts/"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE" "$build/$harness.log" || true
done
exit $status
