// The restart script of Linux hosts: POSIX sh, started by its interpreter's absolute path with
// the script text as an argument, so no file of ours has to be found or trusted at run time.
#include "plugin/editor/HostRestart.h"

#if !defined(__APPLE__)

namespace {

// $1 process id, $2 executable, $3 start time (s since 1970), $4 seconds to wait, $5 document,
// $6 how the host is asked to quit: "asked" (the plug-in asked its windows to close, as the
// producer closing them would: the host asks to save and may stay) or "signal" (it has no window
// to ask: SIGTERM). The host is recognised by its executable and its start time, so a reused
// process id is never signalled; a zombie or a process with another start time counts as gone.
// The wait is measured on the clock, and the loop starts no program but sleep: on a loaded
// machine every program started costs time the host would otherwise be given on top of its wait.
// The host started again must still run 10 s later or end well (handing the set to an instance
// already running); one that ends with a failure before did not come back (13).
const char* const restartScript = R"SH(
[ "$#" -eq 6 ] || exit 10
pid=$1 app=$2 launched=$3 wait=$4 document=$5 quit=$6
case "$pid" in ''|*[!0-9]*) exit 10 ;; esac
case "$wait" in ''|*[!0-9]*) exit 10 ;; esac
case "$quit" in asked|signal) ;; *) exit 10 ;; esac
start_ticks() {
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  rest=${line##*) }
  set -- $rest
  [ "$1" != Z ] || return 1
  shift 19
  ticks=$1
}
centiseconds() {
  read -r up _ </proc/uptime
  now=$(( ${up%.*} * 100 + 1${up#*.} - 100 ))
}
[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$app" ] || exit 10
start_ticks "$pid" || exit 10
first=$ticks
boot=$(sed -n 's/^btime //p' /proc/stat)
hz=$(getconf CLK_TCK)
awk -v b="$boot" -v t="$first" -v h="$hz" -v l="$launched" \
  'BEGIN { d = b + t / h - l; if (d < 0) d = -d; exit !(d <= 0.001) }' || exit 10
if [ "$quit" = signal ]; then
  kill -TERM "$pid" 2>/dev/null || exit 11
fi
centiseconds
deadline=$((now + wait * 100))
while start_ticks "$pid" && [ "$ticks" = "$first" ]; do
  centiseconds
  [ "$now" -lt "$deadline" ] || exit 12
  sleep 0.1
done
[ -x "$app" ] || exit 13
if [ -n "$document" ] && [ -f "$document" ]; then
  "$app" "$document" </dev/null >/dev/null 2>&1 &
else
  "$app" </dev/null >/dev/null 2>&1 &
fi
child=$!
centiseconds
settled=$((now + 1000))
while start_ticks "$child"; do
  centiseconds
  [ "$now" -lt "$settled" ] || exit 0
  sleep 0.1
done
wait "$child" || exit 13
exit 0
)SH";

}  // namespace

juce::StringArray corvalenRestartInterpreter() { return {"/bin/sh", "-c", restartScript, "pelmo-daw-restart"}; }

#endif
