/*
 * Threads claim job indices from one shared atomic counter, so no index is handed out twice, and a
 * shared flag stops further starts after a failure. Each job writes its error into its own slot,
 * and the slots are read only after the helpers are joined, so they need no lock.
 */
#include "internal/base/parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

Error runJobsAtOnce(size_t count, size_t workers, const std::function<Error(size_t)>& job,
                    const std::function<bool(size_t)>& callerOnly) {
  std::vector<Error> errors(count);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&](size_t i) {
    errors[i] = job(i);
    if (errors[i]) failed = true;
  };
  auto share = [&] {
    for (size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
      if (!callerOnly || !callerOnly(i)) run(i);
    }
  };
  std::vector<std::thread> helpers;
  // Counting starts at 1 because the calling thread is a worker too: 4 workers and 3 jobs give two
  // helpers.
  for (size_t n = 1; n < std::min(workers, count); ++n) {
    // Without a thread to spare the jobs still run, on fewer threads.
    try {
      helpers.emplace_back(share);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (callerOnly) {
    for (size_t i = 0; i < count && !failed.load(); ++i) {
      if (callerOnly(i)) run(i);
    }
  }
  share();
  for (std::thread& helper : helpers) helper.join();
  for (Error& err : errors) {
    if (err) return err;
  }
  return {};
}

}  // namespace base
