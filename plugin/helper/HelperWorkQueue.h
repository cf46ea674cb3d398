// The background work queue. The editor never calls the helper on the message thread: every
// helper call is a work function run on one of three thread pools (lanes), so health checks,
// helper restarts and the cancel request never wait behind long user operations, and its result
// comes back to the message thread through a delivery list that a 20 ms timer drains. The timer
// runs only while deliveries wait: the job that finds the list empty starts it, so a result still
// reaches the message thread within one period of its job's end, and a job that runs for seconds
// (a status poll of a large folder) wakes nothing meanwhile.
//
// One queue per process, shared by every plug-in window, created on first use and never
// destroyed. It stops through the host-shutdown registry and resumes on first use after a module
// unload. Invariants: a delivery runs only on the message thread and only if its job was
// submitted under the current generation (every shutdown raises it), so nothing submitted before
// a shutdown is ever delivered, also after a later resume; `mutex` is never held while code of a
// job or a delivery runs.
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/runtime/ThreadPoolStop.h"

class CorvalenHelperWorkQueue {
 public:
  using Delivery = std::function<void()>;
  // Runs on a pool thread; returns what the message thread should run (may be empty).
  using Work = std::function<Delivery()>;

  enum class Lane : int {
    actions = 0,  // user actions; any value other than polls and control lands here too
    polls = 1,    // keyed polls other than health and helper restart
    control = 2,  // health, helper restart and the urgent cancel request
  };

  class DeliveryTimer;

  struct State {
    std::mutex mutex;  // guards pendingDeliveries, timer and timerArmed
    std::vector<Delivery> pendingDeliveries;  // in the order their jobs finished
    // The queue's delivery timer (none once stopped), started and stopped only under `mutex`, by
    // the job that queues the first delivery and by the tick that finds none left.
    DeliveryTimer* timer = nullptr;
    bool timerArmed = false;
    std::atomic<uint64_t> generation{0};
    // Jobs submitted and neither ended nor dropped, whatever their generation.
    std::atomic<size_t> unfinishedJobs{0};
  };

  class DeliveryTimer final : public juce::Timer {
   public:
    explicit DeliveryTimer(CorvalenHelperWorkQueue& queue) : queue(queue) {}
    void timerCallback() override { queue.deliverPending(); }

   private:
    CorvalenHelperWorkQueue& queue;
  };

  static constexpr int deliveryPeriodMs = 20;
  static constexpr int shutdownBudgetMs = 1500;

  // Stopped until `resume`. The clock measures the shutdown budget.
  explicit CorvalenHelperWorkQueue(CorvalenMillisecondClock clock = corvalenMillisecondCounter);
  ~CorvalenHelperWorkQueue();

  // The process's queue: registers its stop with the host-shutdown registry once, then, unless
  // the host is terminating, re-arms the registry and resumes. Message thread only.
  static CorvalenHelperWorkQueue& shared();

  // Creates the pools and the delivery timer when stopped (and the host is not terminating).
  void resume();
  // Queues the work on the lane's pool; dropped (never run, never delivered) while stopped.
  void submit(Work work, Lane lane);
  // The registry's stop callback: no delivery runs any more, queued jobs are dropped, running
  // ones told to stop and waited for (at most shutdownBudgetMs in all; see ThreadPoolStop.h for
  // what happens to a pool whose jobs outlive the budget). Safe to repeat.
  void shutdown();
  // One tick of the delivery timer: runs the deliveries that were pending at its start.
  void deliverPending();

  bool isStopped() const { return stopped; }
  // Whether the delivery timer runs, and how many deliveries wait for it (for tests).
  bool deliveryTimerRunning() const;
  size_t pendingDeliveryCount() const;
  // Jobs submitted that have neither ended nor been dropped (for tests: none, with no delivery
  // pending, means nothing more will be delivered, so a test can check that something was not
  // delivered without waiting for a while).
  size_t unfinishedJobCount() const { return state->unfinishedJobs.load(); }

  // Tests set this to hold every submitted job themselves (stopped or not) and run each one, and
  // its delivery, when and in the order they choose.
  std::function<void(Work, Lane)> holdJobs;
  // The pools that outlived a shutdown's budget since the queue was created.
  int abandonedPools() const { return abandoned; }

 private:
  juce::ThreadPool* poolFor(Lane lane) const;

  CorvalenMillisecondClock clock;
  std::unique_ptr<DeliveryTimer> deliveryTimer;
  std::shared_ptr<State> state = std::make_shared<State>();
  bool stopped = true;
  int abandoned = 0;
  std::unique_ptr<juce::ThreadPool> actionsPool;
  std::unique_ptr<juce::ThreadPool> pollsPool;
  std::unique_ptr<juce::ThreadPool> controlPool;

  JUCE_DECLARE_NON_COPYABLE(CorvalenHelperWorkQueue)
};
