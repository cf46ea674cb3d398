#include "plugin/account/AccountWorkQueue.h"

#include <limits>

#include "plugin/runtime/ThreadPoolStop.h"

namespace {
constexpr int poolThreads = 2;
}

CorvalenAccountWorkQueue::~CorvalenAccountWorkQueue() {
  shutdown(-1);
  endThreads(std::numeric_limits<double>::infinity());
}

void CorvalenAccountWorkQueue::submit(std::function<Completion()> work, Completion fallback) {
  std::lock_guard<std::mutex> lock(mutex);
  if (pool == nullptr) pool = std::make_unique<juce::ThreadPool>(poolThreads);
  // The job takes the mutex only once it has run, on its own thread: adding it here is safe.
  pool->addJob([this, work = std::move(work), fallback = std::move(fallback)] {
    Completion completion;
    try {
      if (work) completion = work();
    } catch (...) {
      completion = nullptr;
    }
    if (!completion) completion = fallback;
    std::lock_guard<std::mutex> jobLock(mutex);
    completions.push_back(std::move(completion));
  });
}

void CorvalenAccountWorkQueue::drain() {
  std::vector<Completion> batch;
  {
    std::lock_guard<std::mutex> lock(mutex);
    batch.swap(completions);
  }
  for (auto& completion : batch) {
    if (completion) completion();
  }
}

void CorvalenAccountWorkQueue::shutdown(int budgetMs) {
  juce::ThreadPool* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    target = pool.get();
  }
  // Only the message thread replaces the pool, and it is the caller: `target` stays valid.
  if (target != nullptr) target->removeAllJobs(true, budgetMs);
  std::vector<Completion> discarded;
  std::lock_guard<std::mutex> lock(mutex);
  discarded.swap(completions);
  // `discarded` goes after the lock: a completion's captures may own anything.
}

void CorvalenAccountWorkQueue::endThreads(double deadlineMs) {
  std::unique_ptr<juce::ThreadPool> ending;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ending.swap(pool);
  }
  // Running jobs are told to stop, which cancels their requests at once.
  corvalenEndThreadPool(std::move(ending), deadlineMs, corvalenMillisecondCounter);
  std::vector<Completion> discarded;
  std::lock_guard<std::mutex> lock(mutex);
  discarded.swap(completions);
}

bool CorvalenAccountWorkQueue::idle() const {
  std::lock_guard<std::mutex> lock(mutex);
  return completions.empty() && (pool == nullptr || pool->getNumJobs() == 0);
}
