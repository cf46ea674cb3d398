# Sourced by the scripts that drive the plug-in's window in the test host (`pelmo_test_host
# BUNDLE window FOLDER` as the coprocess HOST): one command and its one-line answer, and a real
# pointer click on a control. The sourcing script defines fail, which must exit.

# One command to the test host and its one-line answer in $answer (at most $2 seconds, 60).
ask() {
  echo "$1" >&"${HOST[1]}" || fail "the test host is gone (asked: $1)"
  answer=
  IFS= read -r -t "${2:-60}" answer <&"${HOST[0]}" || fail "no answer from the test host to: $1"
  case $answer in error*) fail "$1: $answer" ;; esac
}

# Clicks the middle of a control of the window with a real pointer event once it is enabled
# (at most 30 s): controls wait for the helper's first status, which a loaded machine delays.
click() {
  local until=$(($(date +%s) + 30))
  while :; do
    ask "control $1"
    read -r _ _ x y w h enabled visible <<<"$answer"
    [ "$enabled" = 1 ] || [ "$(date +%s)" -ge "$until" ] && break
    sleep 0.5
  done
  [ "$visible" = 1 ] || fail "$1 is hidden"
  [ "$enabled" = 1 ] || fail "$1 is disabled"
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
}
