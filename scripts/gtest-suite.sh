#!/usr/bin/env bash
# Runs a GoogleTest program on some of its cases for CTest (cmake/TestSuites.cmake: one CTest test
# a suite) and exits as the program did, except 77 (CTest's skip) when every case passed or skipped
# and at least one skipped. Telling a skip from the output alone would report a suite as skipped
# when a case beside the skipped one failed or the program crashed after it.
#   gtest-suite.sh PROGRAM [ARGS...]
set -uo pipefail
[ "$#" -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }
output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
"$@" | tee "$output"
status=${PIPESTATUS[0]}
# GoogleTest's summary at the end of a run: "[  SKIPPED ] 2 tests, listed below:".
if [ "$status" -eq 0 ] && grep -q 'SKIPPED \] [0-9]* tests\?, listed below:' "$output"; then
  exit 77
fi
exit "$status"
