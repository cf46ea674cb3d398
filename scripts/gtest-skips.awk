# Names each skipped case of a GoogleTest run's output, one line each:
#   PREFIX "skipped: " PROGRAM "/" Suite.Case ": " reason
# The reason is the first line after GoogleTest's "file:line: Skipped". Used by gtest-suite.sh and
# test-programs-whole.sh (awk -v program=NAME -v prefix=TEXT -f gtest-skips.awk OUTPUT).
/^\[ RUN      \] / { name = $4; reason = ""; want = 0; next }
want && reason == "" && NF { reason = $0; want = 0; next }
/ Skipped$/ { want = 1; next }
/^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
  print prefix "skipped: " program "/" $4 ": " (reason == "" ? "(no reason given)" : reason)
}
