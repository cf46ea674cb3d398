#include "plugin/helper/HelperWorkQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/StubHelperServer.h"
#include "plugin/testing/WaitUntil.h"

namespace {

using Lane = CorvalenHelperWorkQueue::Lane;
using pelmo_testing::pumpUntil;

class WorkQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { queue.resume(); }
  void TearDown() override {
    queue.shutdown();
    juce::DeletedAtShutdown::deleteAll();
  }

  // Work that records its delivery on the message thread under `name`.
  CorvalenHelperWorkQueue::Work recording(std::string name) {
    return [this, name] {
      return [this, name] {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        delivered.push_back(name);
      };
    };
  }

  // Work that notes whether it ran before the test opened the gate.
  CorvalenHelperWorkQueue::Work behindGate(std::string name) {
    return [this, name] {
      const bool early = !gate.load();
      return CorvalenHelperWorkQueue::Delivery(
          [this, name, early] { delivered.push_back(early ? name + " (ran before the gate opened)" : name); });
    };
  }

  // Pumps until every job ended or was dropped and every delivery ran: from then on nothing is
  // delivered any more, so what was not delivered by now never is.
  bool drained() {
    return pumpUntil([&] { return queue.unfinishedJobCount() == 0 && queue.pendingDeliveryCount() == 0; });
  }

  // Work that waits, ignoring nothing, until the test opens the gate or the job is told to stop.
  CorvalenHelperWorkQueue::Work gated(std::string name) {
    return [this, name]() -> CorvalenHelperWorkQueue::Delivery {
      started.fetch_add(1);
      while (!gate.load() && !corvalenCurrentJobShouldExit()) juce::Thread::sleep(1);
      return [this, name] { delivered.push_back(name); };
    };
  }

  juce::ScopedJuceInitialiser_GUI gui;
  pelmo_testing::FakeClock clock;
  CorvalenHelperWorkQueue queue{clock.function()};
  std::vector<std::string> delivered;
  std::atomic<int> started{0};
  std::atomic<bool> gate{false};
};

// Neither an idle queue nor one whose jobs still run has a timer waking the message thread (a
// status poll of a large folder runs for seconds): the job that queues a delivery starts it, and
// the tick that delivers stops it, also after a job that delivers nothing.
TEST_F(WorkQueueTest, TheDeliveryTimerRunsOnlyWhileDeliveriesWait) {
  EXPECT_FALSE(queue.deliveryTimerRunning());
  std::atomic<bool> emptyDone{false};
  queue.submit(gated("held"), Lane::actions);
  queue.submit(
      [&]() -> CorvalenHelperWorkQueue::Delivery {
        emptyDone = true;
        return nullptr;
      },
      Lane::polls);
  // The empty job ended, only the held one is left: had the empty one started the timer, it
  // would run now.
  // (The held job may start after the empty one ended: wait for both, not for the count alone.)
  ASSERT_TRUE(pumpUntil(
      [&] { return emptyDone.load() && started.load() == 1 && queue.unfinishedJobCount() == 1; }));
  EXPECT_FALSE(queue.deliveryTimerRunning()) << "a job still runs, nothing waits";
  gate = true;
  // Not pumping: the delivery waits, with the timer running for it.
  EXPECT_TRUE(pelmo_testing::waitUntil([&] { return queue.deliveryTimerRunning(); }));
  ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 1 && !queue.deliveryTimerRunning(); }));
  queue.submit(recording("next"), Lane::control);
  ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 2 && !queue.deliveryTimerRunning(); }));
  EXPECT_EQ(delivered.back(), "next");
}

TEST_F(WorkQueueTest, DeliversOnTheMessageThreadInTheOrderJobsFinished) {
  // "second" finishes first (the first job ends only once the second one's delivery waits);
  // both are pending before the message loop runs, so one tick runs both, in finishing order.
  queue.submit(
      [&]() -> CorvalenHelperWorkQueue::Delivery {
        while (queue.pendingDeliveryCount() == 0) juce::Thread::sleep(1);
        return [this] { delivered.push_back("first"); };
      },
      Lane::actions);
  queue.submit([this] { return CorvalenHelperWorkQueue::Delivery([this] { delivered.push_back("second"); }); },
               Lane::actions);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return queue.pendingDeliveryCount() == 2; }));
  EXPECT_TRUE(delivered.empty()) << "nothing runs off the message loop";
  ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 2; }));
  EXPECT_EQ(delivered, (std::vector<std::string>{"second", "first"}));
}

TEST_F(WorkQueueTest, ShortLanesNeverWaitBehindLongActions) {
  // Four long actions fill their lane; a fifth, and a lane value the queue does not know, wait
  // for them (they run only once the gate let the long ones end), while polls and control
  // requests pass.
  for (int i = 0; i < 4; ++i) queue.submit(gated("long"), Lane::actions);
  ASSERT_TRUE(pumpUntil([&] { return started.load() == 4; }));
  queue.submit(behindGate("fifth action"), Lane::actions);
  queue.submit(behindGate("unknown lane"), static_cast<Lane>(7));
  queue.submit(recording("poll"), Lane::polls);
  queue.submit(recording("control"), Lane::control);
  ASSERT_TRUE(pumpUntil([&] { return delivered.size() >= 2; }));
  EXPECT_NE(std::find(delivered.begin(), delivered.end(), "poll"), delivered.end());
  EXPECT_NE(std::find(delivered.begin(), delivered.end(), "control"), delivered.end());

  gate.store(true);
  ASSERT_TRUE(drained());
  ASSERT_EQ(delivered.size(), 8u);
  EXPECT_NE(std::find(delivered.begin(), delivered.end(), "fifth action"), delivered.end());
  EXPECT_NE(std::find(delivered.begin(), delivered.end(), "unknown lane"), delivered.end());
}

TEST_F(WorkQueueTest, WorkThatThrowsOrReturnsNothingDeliversNothing) {
  queue.submit([]() -> CorvalenHelperWorkQueue::Delivery { throw std::runtime_error("boom"); }, Lane::actions);
  queue.submit([] { return CorvalenHelperWorkQueue::Delivery(); }, Lane::actions);
  queue.submit({}, Lane::actions);
  queue.submit(recording("after"), Lane::actions);
  ASSERT_TRUE(drained());
  EXPECT_EQ(delivered, (std::vector<std::string>{"after"}));
}

TEST_F(WorkQueueTest, ADeliveryThatThrowsDoesNotStopTheOthers) {
  // Both finish before the loop runs, so they are delivered in one batch.
  queue.submit([] { return CorvalenHelperWorkQueue::Delivery([] { throw std::runtime_error("boom"); }); },
               Lane::actions);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return queue.pendingDeliveryCount() == 1; }));
  queue.submit(recording("next"), Lane::actions);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return queue.pendingDeliveryCount() == 2; }));
  ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 1; }));
}

TEST_F(WorkQueueTest, NothingSubmittedBeforeAShutdownIsEverDelivered) {
  // One job finished with its delivery still pending, one running, one queued behind four.
  queue.submit(recording("pending"), Lane::polls);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return queue.pendingDeliveryCount() == 1; }));
  for (int i = 0; i < 4; ++i) queue.submit(gated("running"), Lane::actions);
  queue.submit(recording("queued"), Lane::actions);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return started.load() == 4; }));

  queue.shutdown();
  EXPECT_TRUE(queue.isStopped());
  EXPECT_EQ(queue.abandonedPools(), 0) << "jobs that watch their stop signal are joined";
  queue.submit(recording("while stopped"), Lane::control);

  queue.resume();
  queue.submit(recording("after resume"), Lane::control);
  ASSERT_TRUE(drained());
  EXPECT_EQ(delivered, (std::vector<std::string>{"after resume"}));
  EXPECT_EQ(started.load(), 4) << "the queued job never started";

  queue.shutdown();
  queue.shutdown();  // the registry may run the stop more than once
}

TEST_F(WorkQueueTest, ShutdownAbortsARequestBlockedInAHelperThatNeverAnswers) {
  pelmo_testing::StubHelperServer helper([](const pelmo_testing::StubRequest&) {
    return pelmo_testing::StubReply{200, "{}", "application/json", 60000};
  });
  std::atomic<int> status{-1};
  queue.submit(
      [&]() -> CorvalenHelperWorkQueue::Delivery {
        int httpStatus = -1;
        fetchJSON(juce::URL(juce::String(helper.baseURL()) + "/status"), "GET", {}, 300000, httpStatus, false);
        status.store(httpStatus);
        return [this] { delivered.push_back("reply"); };
      },
      Lane::actions);
  ASSERT_TRUE(pumpUntil([&] { return helper.requests().size() == 1; }));

  const double begin = juce::Time::getMillisecondCounterHiRes();
  queue.shutdown();
  const double tookMs = juce::Time::getMillisecondCounterHiRes() - begin;
  // The watchdog notices the stop within 20 ms; JUCE's curl loop then returns from its wait. The
  // queue's clock stands still, so a stop that did not cut the request would wait for its minute:
  // the bound is loose for a loaded machine.
  EXPECT_LT(tookMs, 20000.0) << "the stop cut the request";
  EXPECT_EQ(queue.abandonedPools(), 0);
  EXPECT_EQ(status.load(), 0) << "an aborted request received nothing";
  queue.resume();
  ASSERT_TRUE(drained());
  EXPECT_TRUE(delivered.empty());
}

TEST_F(WorkQueueTest, AJobThatIgnoresItsStopIsAbandonedAfterTheBudgetWithTheModulePinned) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  queue.submit(
      [&]() -> CorvalenHelperWorkQueue::Delivery {
        started.fetch_add(1);
        while (!release.load()) juce::Thread::sleep(1);
        finished.store(true);
        return [this] { delivered.push_back("late"); };
      },
      Lane::actions);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return started.load() == 1; }));

  // The budget runs on the queue's clock alone: the stop keeps waiting, however long that takes
  // in real time, until that clock has passed it.
  std::atomic<bool> consulted{false};
  std::atomic<bool> budgetSpent{false};
  std::thread clockHand([&] {
    const int before = clock.readCount();
    consulted.store(pelmo_testing::waitUntil([&] { return clock.readCount() >= before + 10; }));
    budgetSpent.store(true);
    clock.advance(1500);
  });
  queue.shutdown();
  const bool spentWhenStopped = budgetSpent.load();
  clockHand.join();
  EXPECT_TRUE(consulted.load()) << "the stop never consulted the queue's clock";
  EXPECT_TRUE(spentWhenStopped) << "the stop gave up before its budget on the queue's clock was spent";
  EXPECT_EQ(queue.abandonedPools(), 1) << "only the lane with the stuck job";
  EXPECT_TRUE(corvalenModuleIsKeptLoaded()) << "a module unload must not unmap a running thread's code";

  queue.resume();
  release.store(true);
  ASSERT_TRUE(drained()) << "the abandoned job never ended";
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(delivered.empty()) << "the abandoned job's delivery is discarded";
}

}  // namespace
