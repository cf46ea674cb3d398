#!/usr/bin/env bash
# Checks a built Pelmo.vst3 bundle the way a producer's Linux desktop loads it: ldd must find
# every library, and the bundled helper, the web view's child program and the module may name
# only shared libraries that every desktop carries (the list below) or that the bundle carries
# beside them; anything else must be linked in, or the helper ends with "error while loading
# shared libraries" on the producer's machine although it runs on a build machine that has the
# -dev packages. The page's WebKitGTK and GTK are opened at run time (dlopen), so ldd does not
# list them. With --release the binaries must be stripped and the module must not export the test
# host's entry point; --sanitized also allows the sanitizer runtimes of a test build.
#
# usage: bundle-check.sh BUNDLE [--release] [--sanitized]
set -euo pipefail

bundle=${1:?usage: bundle-check.sh BUNDLE [--release] [--sanitized]}
bundle=$(cd "$bundle" && pwd -P)
shift
release=0
sanitized=0
for option in "$@"; do
  case $option in
    --release) release=1 ;;
    --sanitized) sanitized=1 ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done

# The C and C++ runtimes, zlib, expat, OpenSSL, curl and the sound and font libraries every
# desktop distribution installs.
desktop='linux-vdso|linux-gate|ld-linux|ld-linux-x86-64|ld-linux-aarch64|libc|libm|libdl|libpthread|librt|libresolv|libstdc\+\+|libgcc_s|libz|libexpat|libcrypto|libssl|libcurl|libasound|libfreetype|libfontconfig'
sanitizers='libasan|libubsan'

helper="$bundle/Contents/Resources/tamsel"
viewChild="$bundle/Contents/Resources/pelmo-web-view"
module=$(find "$bundle/Contents" -path '*-linux/Pelmo.so' | head -n 1)
status=0
for binary in "$helper" "$viewChild" "$module"; do
  if [ ! -f "$binary" ]; then
    echo "missing ${binary:-the module in $bundle}"
    status=1
    continue
  fi
  name=$(basename "$binary")
  # Each tool's output is read whole before it is searched: with pipefail, `tool | grep -q` fails
  # whenever grep finds its line and exits before the tool has written the rest (SIGPIPE), which a
  # loaded machine turns into a library reported missing.
  linked=$(ldd "$binary" 2>&1) || true
  # Every library must load here...
  if grep -q 'not found' <<<"$linked"; then
    grep 'not found' <<<"$linked" | sed "s/^/$name: /"
    status=1
  fi
  # ...and each one the binary names itself must be a desktop's (the libraries those pull in
  # come with them).
  while read -r library; do
    stem=${library%%.so*}
    if [[ $stem =~ ^($desktop)$ ]]; then continue; fi
    if [ "$sanitized" = 1 ] && [[ $stem =~ ^($sanitizers)$ ]]; then continue; fi
    # A library the bundle carries beside the binary, found there through its run path.
    beside="$(cd "$(dirname "$binary")" && pwd -P)/$library"
    if [ -f "$beside" ] && grep -qF "$library => $beside " <<<"$linked"; then continue; fi
    echo "$name needs $library, which a producer's desktop does not have"
    status=1
  done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [ "$release" = 1 ] && grep -q ' \.symtab' <<<"$(readelf -S "$binary")"; then
    echo "$name is not stripped"
    status=1
  fi
done
if [ "$release" = 1 ] && [ -f "$module" ] && grep -q pelmoTestHostStartRequest <<<"$(nm -D --defined-only "$module")"; then
  echo "the release module exports the test host's entry point"
  status=1
fi
if [ "$status" = 0 ]; then echo "bundle ok: $bundle"; fi
exit "$status"
