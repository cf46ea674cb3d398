// A work queue whose jobs wait until the test completes them, one at a time and in the order it
// chooses: the job's work runs on the test's thread (its helper requests really go out, to a
// loopback stub), then its delivery, as the message thread would run it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "plugin/helper/HelperWorkQueue.h"

namespace pelmo_testing {

class ManualWorkQueue final : public CorvalenHelperWorkQueue {
 public:
  struct Job {
    Work work;
    Lane lane;
  };

  void submit(Work work, Lane lane) override { jobs.push_back({std::move(work), lane}); }

  std::size_t size() const { return jobs.size(); }
  bool empty() const { return jobs.empty(); }

  // Runs the job at `index` (in submission order) and delivers its result.
  void complete(std::size_t index = 0) {
    auto job = std::move(jobs.at(index));
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
    if (auto delivery = job.work ? job.work() : Delivery()) delivery();
  }
  // Completes jobs first in, first out (also those the completions queue) until none is left.
  void completeAll() {
    while (!jobs.empty()) complete(0);
  }
  // Forgets every waiting job without running it.
  void clear() { jobs.clear(); }

 private:
  std::vector<Job> jobs;
};

}  // namespace pelmo_testing
