// The process's work queue and poller under the host-shutdown registry. The registry lives for
// the process and host termination cannot be undone, so the whole story is one test, in order, in a
// process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "internal/testing/own_process.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/testing/MessageLoop.h"

namespace {

using pelmo_testing::pumpUntil;

// A window without controls: the queue's shutdown is about jobs and deliveries, and a real
// editor's own timers would not survive the test's simulated module unload.
class QueueWindow : public juce::Component {
 public:
  QueueWindow(CorvalenHelperWorkQueue& queue, CorvalenHelperPoller& poller) : queue(queue), poller(poller) {}
  void publishWebState() {}
  void runAsync(CorvalenHelperWork work, CorvalenHelperCompletion completion) {
    corvalenRunAsync(queue, *this, "/Songs/Demo", 1, std::move(work), std::move(completion), false);
  }
  void runPoll(const juce::String& key, int maxAgeMs, CorvalenHelperWork work, CorvalenHelperCompletion completion) {
    corvalenRunPoll(poller, *this, "/Songs/Demo", 1, key, maxAgeMs, std::move(work), std::move(completion));
  }

 private:
  CorvalenHelperWorkQueue& queue;
  CorvalenHelperPoller& poller;
};

class FakeNotifier : public CorvalenHostTerminateNotifier {
 public:
  void install(std::function<void()> callback) override { current = std::move(callback); }
  void remove() override { current = nullptr; }
  void post() {
    if (current) current();
  }
  std::function<void()> current;
};

TEST(HelperQueueShutdownTest, ModuleUnloadResumesOnNextUseAndTerminationStopsForGood) {
  if (!testing_support::runsInOwnProcess()) return;
  juce::ScopedJuceInitialiser_GUI gui;
  FakeNotifier notifier;
  corvalenSetHostTerminateNotifier(&notifier);
  auto& queue = CorvalenHelperWorkQueue::shared();
  auto& poller = CorvalenHelperPoller::shared();
  QueueWindow editor(queue, poller);

  std::atomic<int> started{0};
  int completions = 0;
  // Runs until its job is told to stop.
  auto stuck = [&] {
    started += 1;
    while (!corvalenCurrentJobShouldExit()) juce::Thread::sleep(1);
    return CorvalenHelperResult();
  };
  auto count = [&](const CorvalenHelperResult&) { ++completions; };

  // A module unload while a request and a poll run: both stop, nothing is delivered.
  editor.runAsync(stuck, count);
  editor.runPoll("status:/Songs/Demo", 2800, stuck, count);
  ASSERT_TRUE(pumpUntil([&] { return started.load() == 2; }));
  juce::DeletedAtShutdown::deleteAll();
  EXPECT_TRUE(queue.isStopped());
  EXPECT_EQ(poller.entryCount(), 0u);
  EXPECT_FALSE(corvalenHostIsTerminating());

  // The next window's first use resumes the queue with fresh pools.
  CorvalenHelperWorkQueue::shared();
  EXPECT_FALSE(queue.isStopped());
  editor.runAsync([] { return CorvalenHelperResult(); }, count);
  editor.runPoll("health", 1400, [] { return CorvalenHelperResult(); }, count);
  ASSERT_TRUE(pumpUntil([&] { return completions == 2; }));

  // Termination while a request runs: it is told to stop and never delivered; from then on
  // nothing starts, and the queue never resumes.
  started = 0;
  editor.runAsync(stuck, count);
  ASSERT_TRUE(pumpUntil([&] { return started.load() == 1; }));
  notifier.post();
  EXPECT_TRUE(corvalenHostIsTerminating());
  EXPECT_TRUE(queue.isStopped());
  CorvalenHelperWorkQueue::shared();
  EXPECT_TRUE(queue.isStopped());
  std::atomic<bool> workRan{false};
  editor.runAsync([&] { workRan = true; return CorvalenHelperResult(); }, count);
  editor.runPoll("health", 1400, [&] { workRan = true; return CorvalenHelperResult(); }, count);
  // A job the stopped queue took would still wait or have run by the time none is left.
  ASSERT_TRUE(pumpUntil([&] { return queue.unfinishedJobCount() == 0 && queue.pendingDeliveryCount() == 0; }));
  EXPECT_FALSE(workRan.load());
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(queue.abandonedPools(), 0);

  // While the host terminates, a pool whose job outlives its budget is simply left: the process
  // is ending, so the module is not pinned.
  std::atomic<bool> release{false};
  auto pool = std::make_unique<juce::ThreadPool>(1);
  pool->addJob([&] {
    started += 1;
    while (!release.load()) juce::Thread::sleep(1);
  });
  ASSERT_TRUE(pumpUntil([&] { return started.load() == 2; }));
  corvalenInterruptThreadPool(*pool);
  pelmo_testing::FakeClock clock;
  clock.setStep(100);
  EXPECT_EQ(corvalenEndThreadPool(std::move(pool), clock.read() + 1500, clock.function()), CorvalenPoolEnd::abandoned);
  EXPECT_FALSE(corvalenModuleIsKeptLoaded());
  release = true;

  juce::DeletedAtShutdown::deleteAll();
  corvalenSetHostTerminateNotifier(nullptr);
}

}  // namespace
