// A work queue whose jobs wait until the test runs them: each job's work (the real helper
// request) and then its delivery run on the test's thread, in the order the test picks, so a
// flow's completions can arrive late, out of order or after the window moved to another folder.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "plugin/helper/HelperWorkQueue.h"

namespace pelmo_testing {

class ManualWorkQueue {
 public:
  struct Job {
    CorvalenHelperWorkQueue::Work work;
    CorvalenHelperWorkQueue::Lane lane;
  };

  explicit ManualWorkQueue(CorvalenHelperWorkQueue& queue) : queue(queue) {
    queue.holdJobs = [this](CorvalenHelperWorkQueue::Work work, CorvalenHelperWorkQueue::Lane lane) {
      jobs.push_back({std::move(work), lane});
    };
  }
  ~ManualWorkQueue() { queue.holdJobs = nullptr; }

  size_t size() const { return jobs.size(); }

  // Runs the held job at `index` (jobs keep their submission order) and delivers its result.
  void complete(size_t index = 0) {
    auto job = std::move(jobs.at(index));
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
    auto delivery = job.work ? job.work() : CorvalenHelperWorkQueue::Delivery();
    if (delivery) delivery();
  }

  // Runs every held job, also those that completions queue meanwhile, oldest first.
  void completeAll(size_t limit = 64) {
    while (!jobs.empty() && limit-- > 0) complete(0);
  }

  // Drops the held jobs without running them (their completions never come).
  void dropAll() { jobs.clear(); }

  std::vector<Job> jobs;

 private:
  CorvalenHelperWorkQueue& queue;
};

}  // namespace pelmo_testing
