/*
 * Runs submitted work on a small JUCE thread pool and keeps each result as a completion until
 * drain() runs it on the caller's thread. One mutex guards the pool pointer and the completion
 * list, and is not held while work or completions run.
 */
#include "plugin/AccountWorkQueue.h"

namespace {
constexpr int poolThreads = 2;
}

CorvalenAccountWorkQueue::~CorvalenAccountWorkQueue() {
  shutdown(-1);
  joinThreads();
}

std::shared_ptr<juce::ThreadPool> CorvalenAccountWorkQueue::currentPool() const {
  std::lock_guard<std::mutex> lock(mutex);
  return pool;
}

void CorvalenAccountWorkQueue::submit(std::function<Completion()> work, Completion fallback) {
  std::shared_ptr<juce::ThreadPool> target;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (pool == nullptr) pool = std::make_shared<juce::ThreadPool>(poolThreads);
    target = pool;
  }
  target->addJob([this, work = std::move(work), fallback = std::move(fallback)] {
    Completion completion;
    try {
      if (work) completion = work();
    } catch (...) {
      completion = nullptr;
    }
    // Null work, a thrown exception and an empty result all end in the fallback.
    if (!completion) completion = fallback;
    std::lock_guard<std::mutex> lock(mutex);
    completions.push_back(std::move(completion));
  });
}

void CorvalenAccountWorkQueue::drain() {
  std::vector<Completion> batch;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Swapped out so that a completion may call submit() without deadlock; completions added
    // meanwhile wait for the next drain.
    batch.swap(completions);
  }
  for (auto& completion : batch) {
    if (completion) completion();
  }
}

void CorvalenAccountWorkQueue::shutdown(int budgetMs) {
  if (auto target = currentPool()) target->removeAllJobs(true, budgetMs);
  std::vector<Completion> discarded;
  {
    std::lock_guard<std::mutex> lock(mutex);
    discarded.swap(completions);
  }
  // Destroyed here, outside the lock: a completion's captures may own anything.
}

void CorvalenAccountWorkQueue::joinThreads() {
  std::shared_ptr<juce::ThreadPool> ending;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Waiting happens after the lock is released, since a running job needs it to store its
    // completion.
    ending.swap(pool);
  }
  if (ending == nullptr) return;
  // Running jobs see shouldExit() and their requests are cancelled within 20 ms.
  ending->removeAllJobs(true, -1);
  ending.reset();
  // Declared before the lock, so it is destroyed after the unlock.
  std::vector<Completion> discarded;
  std::lock_guard<std::mutex> lock(mutex);
  discarded.swap(completions);
}

bool CorvalenAccountWorkQueue::idle() const {
  std::lock_guard<std::mutex> lock(mutex);
  return completions.empty() && (pool == nullptr || pool->getNumJobs() == 0);
}
