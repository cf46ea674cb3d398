// Tests that check a thread waits (for a lock, say) wait until it sleeps in the kernel rather
// than for a while of real time: "not yet done" then means it is waiting, whatever the
// machine's load.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace testing_support {

// The calling thread's id, for waitUntilAsleep.
pid_t currentThreadId();

// Waits until the thread of this process with id `tid` sleeps (state S in /proc), at most
// `timeout` (a bound for a broken build, not a measure of speed); whether it did.
bool waitUntilAsleep(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace testing_support
