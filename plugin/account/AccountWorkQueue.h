// The small executor of the account session and the avatar cache: two pool threads run the
// work, and what the work returns (a completion) waits in a list until the message thread
// drains it. Only the completion list is shared between threads.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CorvalenAccountWorkQueue {
 public:
  using Completion = std::function<void()>;

  CorvalenAccountWorkQueue() = default;
  ~CorvalenAccountWorkQueue();
  CorvalenAccountWorkQueue(const CorvalenAccountWorkQueue&) = delete;
  CorvalenAccountWorkQueue& operator=(const CorvalenAccountWorkQueue&) = delete;

  // `work` runs on a pool thread and returns the completion to run on the message thread; when
  // it is missing, throws or returns an empty completion, `fallback` is queued instead.
  void submit(std::function<Completion()> work, Completion fallback);
  // Message thread: runs the waiting completions in the order their jobs finished.
  void drain();
  // Drops jobs that have not started, asks running ones to stop and waits at most `budgetMs`
  // for them; waiting completions are discarded without running.
  void shutdown(int budgetMs);
  // Ends the pool's threads at a module unload: joined when its jobs end by `deadlineMs` of
  // corvalenMillisecondCounter, else left running with the module kept loaded, so that no
  // thread of ours runs in unmapped code. The next submit starts new threads.
  void endThreads(double deadlineMs);
  // No completion waits and no job is queued or running.
  bool idle() const;

 private:
  mutable std::mutex mutex;
  std::vector<Completion> completions;
  std::unique_ptr<juce::ThreadPool> pool;  // created on first submit
};
