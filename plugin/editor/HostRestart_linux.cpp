// The restart script of Linux hosts: POSIX sh, started by its interpreter's absolute path with
// the script text as an argument, so no file of ours has to be found or trusted at run time.
#include "plugin/editor/HostRestart.h"

#if !defined(__APPLE__)

namespace {

// $1 process id, $2 executable, $3 start time (s since 1970), $4 seconds to wait, $5 document,
// $6 how the host is asked to quit: "asked" (the plug-in asked its windows to close, as the
// producer closing them would: the host asks to save and may stay) or "signal" (it has no window
// to ask: SIGTERM), $7 with "asked" the file the plug-in creates once the host runs its exit
// handlers (empty for none). An asked host that stays open is its producer's choice (a save
// dialog cancelled or still open): a signal would quit it without asking and lose that work, so
// it is never signalled. Only a host that has begun to exit (the file exists) and still runs 10 s
// later (half the wait when that is shorter) is sent SIGTERM. The host is recognised by its
// executable and its start time, so a reused process id is never signalled; a zombie or a process
// with another start time counts as gone.
// The wait is measured on the clock, and the loop starts no program but sleep: on a loaded
// machine every program started costs time the host would otherwise be given on top of its wait.
// The host started again must still run 10 s later or end well (handing the set to an instance
// already running); one that ends with a failure before did not come back (13).
const char* const restartScript = R"SH(
[ "$#" -eq 7 ] || exit 10
pid=$1 app=$2 launched=$3 wait=$4 document=$5 quit=$6 exiting=$7 signalled=
case "$pid" in ''|*[!0-9]*) exit 10 ;; esac
case "$wait" in ''|*[!0-9]*) exit 10 ;; esac
case "$quit" in asked|signal) ;; *) exit 10 ;; esac
[ "$quit" = asked ] || exiting=
[ -z "$exiting" ] || trap 'rm -f "$exiting"' EXIT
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
linger=$((wait * 50))
[ "$linger" -le 1000 ] || linger=1000
centiseconds
deadline=$((now + wait * 100))
signal_at=
while start_ticks "$pid" && [ "$ticks" = "$first" ]; do
  centiseconds
  [ "$now" -lt "$deadline" ] || exit 12
  if [ -z "$signalled" ] && [ -n "$exiting" ] && [ -e "$exiting" ]; then
    [ -n "$signal_at" ] || signal_at=$((now + linger))
    if [ "$now" -ge "$signal_at" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      signalled=1
    fi
  fi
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
