// A few independent jobs at once, for work that mostly waits for the disk: copies, flushes.
#pragma once

#include <cstddef>
#include <functional>

#include "internal/base/error.h"

namespace base {

// Runs job(i) for every i below count on up to `workers` threads, the calling thread among them.
// Jobs for which callerOnly(i) holds run on the calling thread, in index order, before it shares
// the rest: what they print keeps its order. Once a job has failed no other starts; those already
// running finish. Returns the error of the earliest failed index, or success when every job ran.
Error runJobsAtOnce(size_t count, size_t workers, const std::function<Error(size_t)>& job,
                    const std::function<bool(size_t)>& callerOnly = nullptr);

}  // namespace base
