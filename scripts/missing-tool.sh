# Sourced by the check scripts. A check that finds a tool scripts/install-deps.sh installs missing
# (s3rver, the Secret Service tools, Xvfb, xdotool, Chromium, node) ends with $missing_tool: 77,
# CTest's skip, on a machine set up in part; 1, a failure, where CI is set, because CI's setup
# installs every such tool and a skip there would hide a check that checked nothing.
#   [ -x "$s3rver" ] || skip_without_tool "s3rver is not installed"
missing_tool=77
[ -z "${CI:-}" ] || missing_tool=1

# Says which tool is missing and ends the script with $missing_tool.
skip_without_tool() {
  if [ "$missing_tool" -eq 77 ]; then
    echo "SKIPPED: $*"
  else
    echo "FAILED: $* (CI installs it: scripts/install-deps.sh)"
  fi
  exit "$missing_tool"
}
