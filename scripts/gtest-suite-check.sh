#!/usr/bin/env bash
# Checks scripts/gtest-suite.sh with a stand-in for a GoogleTest program (a few lines of shell
# printing what GoogleTest prints, and making and removing TEST_PREMATURE_EXIT_FILE as it does):
# a run that ends with status 0 before every case ran fails, skips are named, and a suite passes
# beside its skips. Then cmake/WriteTestSuites.cmake on the stand-in's listing: a suite given a
# cost carries it as its COST, and a cost given to a suite the program lacks stops the build.
#   gtest-suite-check.sh [CMAKE]
set -uo pipefail
runner="$(dirname "$0")/gtest-suite.sh"
writer="$(dirname "$0")/../cmake/WriteTestSuites.cmake"
cmake=${1:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/fake_test
cat >"$fake" <<'EOF'
#!/usr/bin/env bash
if [ "${1:-}" = --gtest_list_tests ]; then
  printf 'Fake.\n  First\n  Second\nOther.\n  Only\n'
  exit 0
fi
# MODE: whole (two cases pass), skip (one passes, one skips), allskip, exit0 (ends after the
# first case with status 0, as a case reaching _Exit(0) does), short (a summary of one case).
[ -n "${NOFILE:-}" ] || [ -z "${TEST_PREMATURE_EXIT_FILE:-}" ] || : >"$TEST_PREMATURE_EXIT_FILE"
echo "[==========] Running 2 tests from 1 test suite."
echo "[ RUN      ] Fake.First"
if [ "$MODE" = allskip ]; then
  printf 'fake.cpp:1: Skipped\nnothing to run on\n\n[  SKIPPED ] Fake.First (0 ms)\n'
else
  echo "[       OK ] Fake.First (0 ms)"
fi
[ "$MODE" != exit0 ] || exit 0
echo "[ RUN      ] Fake.Second"
case "$MODE" in
  skip|allskip) printf 'fake.cpp:9: Skipped\nmissing tool: s3rver is not installed\nmore words\n\n[  SKIPPED ] Fake.Second (1 ms)\n' ;;
  *) echo "[       OK ] Fake.Second (0 ms)" ;;
esac
ran=2
[ "$MODE" != short ] || ran=1
echo "[==========] $ran tests from 1 test suite ran. (1 ms total)"
case "$MODE" in
  skip) printf '[  PASSED  ] 1 test.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] Fake.Second\n' ;;
  allskip) printf '[  PASSED  ] 0 tests.\n[  SKIPPED ] 2 tests, listed below:\n[  SKIPPED ] Fake.First\n[  SKIPPED ] Fake.Second\n' ;;
  *) echo "[  PASSED  ] $ran tests." ;;
esac
[ -z "${TEST_PREMATURE_EXIT_FILE:-}" ] || rm -f "$TEST_PREMATURE_EXIT_FILE"
EOF
chmod +x "$fake"

failures=0
# expect MODE STATUS [TEXT]: the runner's status for the mode, and a line its output must hold.
expect() {
  local out status
  out=$(MODE=$1 TAMSEL_SKIP_LOG="$work/skips.log" bash "$runner" --cases 2 "$fake" --gtest_filter='Fake.*')
  status=$?
  if [ "$status" -ne "$2" ] || { [ -n "${3:-}" ] && ! grep -qF -- "$3" <<<"$out"; }; then
    echo "FAILED: mode $1: status $status (expected $2), output:"
    echo "$out"
    failures=$((failures + 1))
  fi
}
expect whole 0 "gtest-suite: 2 passed, 0 skipped"
expect exit0 1 "ended (status 0) before GoogleTest finished"
expect short 1 "GoogleTest ran 1 of the 2 cases"
expect skip 0 "skipped: fake_test/Fake.Second: missing tool: s3rver is not installed"
expect allskip 77 "skipped: fake_test/Fake.First: nothing to run on"
# A program that never makes the file (no GoogleTest run at all) and prints no summary fails too.
NOFILE=1 expect exit0 1 "GoogleTest printed no summary"
if [ "$(grep -c 'Fake.Second' "$work/skips.log")" -ne 2 ]; then
  echo "FAILED: the skip log holds:"
  cat "$work/skips.log"
  failures=$((failures + 1))
fi

# write COSTS: the writer's status and its output file (or its message).
write() {
  "$cmake" -D "PROGRAM=$fake" -D EMULATOR= -D "RUNNER=$runner" -D "WORKING_DIR=$work" -D PROPERTIES= \
    -D ALONE= -D "COSTS=$1" -D "OUTPUT=$work/suites.cmake" -P "$writer" >"$work/writer.txt" 2>&1
}
rm -f "$work/suites.cmake"
if ! write 'fake_test/Other;40' || ! grep -qF 'set_tests_properties([=[fake_test/Other]=] PROPERTIES COST 40)' "$work/suites.cmake" ||
   grep -q 'fake_test/Fake.*COST' "$work/suites.cmake"; then
  echo "FAILED: a cost given to fake_test/Other; the writer wrote:"
  cat "$work/writer.txt" "$work/suites.cmake" 2>/dev/null
  failures=$((failures + 1))
fi
for costs in 'fake_test/Gone;40' 'other_test/Other;40' 'fake_test/Other;soon'; do
  rm -f "$work/suites.cmake"
  if write "$costs" || [ -e "$work/suites.cmake" ]; then
    echo "FAILED: the writer took the costs $costs"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "gtest-suite-check: passed"
[ "$failures" -eq 0 ]
