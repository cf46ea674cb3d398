#include "plugin/helper/HelperWorkQueue.h"

#include <utility>

#include "plugin/runtime/HostShutdown.h"

CorvalenHelperWorkQueue::CorvalenHelperWorkQueue(CorvalenMillisecondClock clock) : clock(std::move(clock)) {}

CorvalenHelperWorkQueue::~CorvalenHelperWorkQueue() { shutdown(); }

CorvalenHelperWorkQueue& CorvalenHelperWorkQueue::shared() {
  static auto* instance = [] {
    auto* queue = new CorvalenHelperWorkQueue();
    queue->resume();
    corvalenOnHostWillTerminate([queue] { queue->shutdown(); });
    return queue;
  }();
  if (!corvalenHostIsTerminating()) {
    armHooks();
    instance->resume();
  }
  return *instance;
}

void CorvalenHelperWorkQueue::resume() {
  if (corvalenHostIsTerminating() || !stopped) return;
  actionsPool = std::make_unique<juce::ThreadPool>(4);
  pollsPool = std::make_unique<juce::ThreadPool>(2);
  controlPool = std::make_unique<juce::ThreadPool>(2);
  stopped = false;
  deliveryTimer = std::make_unique<DeliveryTimer>(*this);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->timer = deliveryTimer.get();
  state->timerArmed = false;
}

juce::ThreadPool* CorvalenHelperWorkQueue::poolFor(Lane lane) const {
  switch (lane) {
    case Lane::polls:
      return pollsPool.get();
    case Lane::control:
      return controlPool.get();
    default:
      return actionsPool.get();
  }
}

void CorvalenHelperWorkQueue::submit(Work work, Lane lane) {
  if (holdJobs) {
    holdJobs(std::move(work), lane);
    return;
  }
  if (stopped) return;
  auto* pool = poolFor(lane);
  if (pool == nullptr) return;
  const uint64_t generation = state->generation.load();
  // Counts the job until the pool destroys it, after it ended or when a shutdown dropped it.
  struct Unfinished {
    explicit Unfinished(std::shared_ptr<State> s) : state(std::move(s)) { state->unfinishedJobs.fetch_add(1); }
    ~Unfinished() { state->unfinishedJobs.fetch_sub(1); }
    std::shared_ptr<State> state;
  };
  using Job = std::function<juce::ThreadPoolJob::JobStatus()>;
  pool->addJob(Job([work = std::move(work), state = state, generation,
                    unfinished = std::make_shared<Unfinished>(state)]() mutable {
    Delivery delivery;
    if (work) {
      try {
        delivery = work();
      } catch (...) {
        delivery = nullptr;
      }
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (generation == state->generation.load() && delivery) {
        state->pendingDeliveries.push_back(std::move(delivery));
        // Starting a JUCE timer is thread-safe; the timer lives while `timer` is set.
        if (!state->timerArmed && state->timer != nullptr) {
          state->timerArmed = true;
          state->timer->startTimer(deliveryPeriodMs);
        }
      }
    }
    // A discarded delivery (and the work with its captures) is destroyed here, outside the lock.
    delivery = nullptr;
    work = nullptr;
    return juce::ThreadPoolJob::jobHasFinished;
  }));
}

void CorvalenHelperWorkQueue::deliverPending() {
  std::vector<Delivery> batch;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    batch.swap(state->pendingDeliveries);
    // The list is empty now: the next job that queues a delivery starts the timer again (also one
    // that finishes while this batch runs).
    if (state->timerArmed && state->timer != nullptr) state->timer->stopTimer();
    state->timerArmed = false;
  }
  for (auto& delivery : batch) {
    if (stopped) break;
    if (!delivery) continue;
    // A completion that throws must not end the host: the exception would leave a timer
    // callback. The remaining deliveries still run.
    try {
      delivery();
    } catch (...) {
    }
  }
}

bool CorvalenHelperWorkQueue::deliveryTimerRunning() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->timerArmed && deliveryTimer != nullptr && deliveryTimer->isTimerRunning();
}

size_t CorvalenHelperWorkQueue::pendingDeliveryCount() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->pendingDeliveries.size();
}

void CorvalenHelperWorkQueue::shutdown() {
  stopped = true;
  {
    // No job may start the timer once it is gone.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->timer = nullptr;
    state->timerArmed = false;
  }
  deliveryTimer.reset();
  state->generation.fetch_add(1);

  std::unique_ptr<juce::ThreadPool> pools[] = {std::move(actionsPool), std::move(pollsPool),
                                               std::move(controlPool)};
  for (auto& pool : pools) {
    if (pool != nullptr) corvalenInterruptThreadPool(*pool);
  }
  const double deadline = clock() + shutdownBudgetMs;
  for (auto& pool : pools) {
    if (corvalenEndThreadPool(std::move(pool), deadline, clock) == CorvalenPoolEnd::abandoned) {
      abandoned += 1;
    }
  }

  std::vector<Delivery> dropped;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    dropped.swap(state->pendingDeliveries);
  }
}
