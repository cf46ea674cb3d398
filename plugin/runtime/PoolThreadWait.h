// Keeps the idle threads of JUCE 7's thread pools asleep.
//
// A JUCE pool thread that finds no job waits 500 ms and looks again, twice a second per thread for
// as long as the pool lives, although adding a job and stopping the pool both wake it. The
// module's pools outlive their window (the helper's queue, the account's), so a closed window kept
// every one of their threads waking. The condition waits of everything linking the plug-in's code
// are wrapped (plugin/CMakeLists.txt): a pool thread's idle wait, and only that wait, waits for its
// wake-up without a time limit. A job's own waits on a pool thread pass unchanged.
#pragma once

#include <pthread.h>
#include <time.h>

namespace pelmo {

// Idle waits of pool threads that waited without a time limit (for tests).
int idlePoolThreadWaits();

// Whether a condition wait until `until` of `clock` on the calling thread is a JUCE pool thread's
// idle wait: on a pool thread that runs no job, ending about half a second from now.
bool isIdlePoolThreadWait(clockid_t clock, const timespec* until);

}  // namespace pelmo
