#!/usr/bin/env bash
# Runs every GoogleTest program of a build whole, each in one process, as a maintainer runs one
# by hand; CTest runs them suite by suite. A program that passes only suite by suite holds state
# that a case leaves behind for the next (see internal/testing/own_process.h).
#   test-programs-whole.sh BUILD_DIR [PROGRAM_NAME ...]
# The plug-in's tests run on an Xvfb of their own, and the corpus tests read the corpus beside the
# checkout, as under CTest. Prints one line a program, then every skipped case with its reason,
# and fails when a program did.
set -uo pipefail
build=${1:?usage: $0 BUILD_DIR [PROGRAM_NAME ...]}
shift
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TAMSEL_CORPUS_DIR=${TAMSEL_CORPUS_DIR:-$(cd "$here/../.." && pwd)/shared/corpus}
logs=$(mktemp -d)
display_state=$logs/display
trap 'bash "$here/test-display.sh" stop "$display_state"; rm -rf "$logs"' EXIT
failed=0
while IFS= read -r program; do
  name=$(basename "$program")
  if [ "$#" -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  run=("$program")
  if [ "$name" = pelmo_plugin_test ]; then
    [ -f "$display_state" ] || bash "$here/test-display.sh" start "$display_state"
    export PELMO_TAMSEL="$build/cmd/tamsel/tamsel"
    export PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL=https://127.0.0.1:9/releases/latest-macos-arm64.json
    run=(bash "$here/test-display.sh" run "$display_state" "$program")
  fi
  started=$SECONDS
  (cd "$(dirname "$program")" && "${run[@]}") >"$logs/$name.log" 2>&1
  status=$?
  summary=$(grep -E '^\[  (PASSED  |FAILED  |SKIPPED )\] [0-9]+ tests?' "$logs/$name.log" | tail -n 3 | tr '\n' ' ')
  echo "$name: status $status in $((SECONDS - started)) s; $summary"
  awk -v program="$name" -v prefix="  " -f "$here/gtest-skips.awk" "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    failed=1
    grep -E '^\[  FAILED  \] [A-Za-z]' "$logs/$name.log" | sort -u
  fi
done < <(find "$build" -type f -perm -u+x \( -name 'tamsel_*_test' -o -name 'pelmo_plugin_test' \) | sort)
exit "$failed"
