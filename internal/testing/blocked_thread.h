// Tests that check a thread waits (for a lock, say) wait until it sleeps in the kernel rather
// than for a while of real time: "not yet done" then means it is waiting, whatever the
// machine's load.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace testing_support {

// The calling thread's id, for waitUntilAsleep.
pid_t currentThreadId();

// Waits until the thread of this process with id `tid` sleeps (state S in /proc), at most
// `timeout` (a bound for a broken build, not a measure of speed); whether it did.
bool waitUntilAsleep(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until the thread of this process with id `tid` sleeps in a wait without a deadline (a
// futex wait without a timeout, a poll with none), which only another thread or an outside
// event can end, at most `timeout`; whether it did. A worker that looks at a clock while work is
// scheduled and waits without a deadline when none is shows this way that nothing is scheduled.
bool waitUntilIdle(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// As waitUntilIdle, counting only a futex wait without a timeout (a lock or condition wait): a
// thread whose idle state is a poll shows this way that it went on to wait for a condition.
bool waitUntilWaitingForCondition(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The id of a thread of this process whose name begins with `name` (names are cut to 15
// characters), or 0 when none has it.
pid_t threadNamed(const std::string& name);

}  // namespace testing_support
