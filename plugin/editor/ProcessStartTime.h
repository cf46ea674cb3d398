// When a process was started, in seconds since 1970, read the way the DAW restart script reads
// it (/proc/<pid>/stat's start field in clock ticks after the boot time of /proc/stat), so the
// plug-in and the script agree on the value and a reused process id is told apart.
#pragma once

#include <optional>

std::optional<double> corvalenProcessStartTimeSeconds(int processId);
