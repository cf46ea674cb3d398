#!/usr/bin/env bash
# Runs a GoogleTest program on some of its cases for CTest (cmake/TestSuites.cmake: one CTest test
# a suite) and passes only when GoogleTest reports every case it was given as passed or skipped.
#   gtest-suite.sh [--cases N] PROGRAM [ARGS...]
# N is how many cases ARGS select (the program's listing, taken when it was built).
#
# A program that ends with status 0 before GoogleTest's summary (a case reaching an _Exit(0))
# ran none of the cases after it: TEST_PREMATURE_EXIT_FILE, which GoogleTest makes when its run
# starts and removes when it ends, tells that apart, and the summary's counts must add up to N.
#
# Each skipped case is named with its reason ("skipped: Program/Suite.Case: reason"), here and, when
# TAMSEL_SKIP_LOG names a file, there too (scripts/test.sh lists them after the run). A suite
# with a passing case passes beside its skips; one whose every case skipped exits 77, CTest's
# skip. A case that skips for a tool CI installs fails instead where CI is set (that decision is
# the case's own: internal/testing/missing_tool.h).
set -uo pipefail
expected=
if [ "${1:-}" = --cases ]; then
  expected=${2:?usage: $0 [--cases N] PROGRAM [ARGS...]}
  shift 2
fi
[ "$#" -ge 1 ] || { echo "usage: $0 [--cases N] PROGRAM [ARGS...]" >&2; exit 2; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
output=$work/output
premature=$work/premature-exit
TEST_PREMATURE_EXIT_FILE=$premature "$@" | tee "$output"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"

fail() {
  echo "gtest-suite: FAILED: $*"
  exit 1
}
[ ! -e "$premature" ] || fail "the program ended (status 0) before GoogleTest finished its run: the cases after the last one shown never ran"
# The summary's lines; the last of each is the program's own (a child it runs may print its own).
count() { sed -n "s/$1/\\1/p" "$output" | tail -n 1; }
ran=$(count '^\[==========\] \([0-9]*\) tests\? from .* ran\..*')
passed=$(count '^\[  PASSED  \] \([0-9]*\) tests\?\.$')
skipped=$(count '^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:$')
skipped=${skipped:-0}
[ -n "$ran" ] && [ -n "$passed" ] || fail "GoogleTest printed no summary: the run did not end as GoogleTest ends it"
[ -z "$expected" ] || [ "$ran" -eq "$expected" ] || fail "GoogleTest ran $ran of the $expected cases listed for this test"
[ $((passed + skipped)) -eq "$ran" ] || fail "of $ran cases run, $passed passed and $skipped skipped"

awk -v program="$(basename "$1")" -f "$(dirname "$0")/gtest-skips.awk" "$output" >"$work/skips"
if [ -s "$work/skips" ]; then
  cat "$work/skips"
  [ -z "${TAMSEL_SKIP_LOG:-}" ] || cat "$work/skips" >>"$TAMSEL_SKIP_LOG"
fi
echo "gtest-suite: $passed passed, $skipped skipped"
[ "$passed" -gt 0 ] || [ "$skipped" -eq 0 ] || exit 77
exit 0
