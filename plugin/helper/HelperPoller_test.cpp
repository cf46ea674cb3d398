/*
 * Runs the poll coalescer against a queue, clock and read revision that belong to the fixture, so
 * a test decides when a result ages, when a change happened and how long a request stays in
 * flight. Work numbers its replies and blocks while `hold` is set; completions append a labelled
 * line to `received`, so the lines show which request answered which poll. Tests usually set
 * `hold`, poll, release it and then settle before counting. Between those steps they check what
 * was served synchronously, since such a result arrives without pumping the message loop.
 */
#include "plugin/helper/HelperPoller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/helper/HelperLifecycle.h"
#include "plugin/testing/MessageLoop.h"

namespace {

using pelmo_testing::pumpUntil;

// A poller on its own queue, with a clock and a read revision the test moves.
class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override { queue.resume(); }
  void TearDown() override {
    // Stopped while the whole fixture still exists: queued work uses `hold` and `requests`, which
    // are declared after the queue and so are destroyed before it.
    queue.shutdown();
    juce::DeletedAtShutdown::deleteAll();
  }

  // Work that counts its runs and answers "reply N"; it waits while `hold` is set.
  CorvalenHelperPoller::Work work() {
    return [this] {
      // The count rises before the wait, so a test can see that held work has started; the first
      // run gets number 1.
      const int n = requests.fetch_add(1) + 1;
      while (hold.load() && !corvalenCurrentJobShouldExit()) juce::Thread::sleep(1);
      CorvalenHelperResult result;
      result.ok = true;
      result.message = "reply " + juce::String(n);
      return result;
    };
  }

  CorvalenHelperPoller::Completion record(std::string waiter) {
    // `received` needs no lock, because completions run on the message thread, as the test body
    // does.
    return [this, waiter](const CorvalenHelperResult& result) {
      received.push_back(waiter + ": " + result.message.toStdString());
    };
  }

  void poll(const char* key, int maxAgeMs, std::string waiter) { poller.request(key, maxAgeMs, work(), record(waiter)); }

  // Pumps until `count` completions ran, every job of the queue ended and every delivery ran:
  // from then on nothing more arrives, so the test can count what did.
  bool settle(size_t count) {
    // `count` is a lower bound: an unexpected extra completion still shows up in the size checked
    // later, and settle(0) just waits for an idle queue.
    return pumpUntil([&] {
      return received.size() >= count && queue.unfinishedJobCount() == 0 && queue.pendingDeliveryCount() == 0;
    });
  }

  juce::ScopedJuceInitialiser_GUI gui;
  CorvalenHelperWorkQueue queue;
  pelmo_testing::FakeClock clock;
  std::atomic<uint64_t> revision{0};
  // Declared after the queue, clock and revision, which its callbacks use.
  CorvalenHelperPoller poller{[this]() -> CorvalenHelperWorkQueue& { return queue; },
                              [this] { return revision.load(); }, clock.function()};
  std::atomic<int> requests{0};
  std::atomic<bool> hold{false};
  std::vector<std::string> received;
};

TEST_F(PollerTest, PollsOfOneKeyInFlightShareOneRequestInJoiningOrder) {
  hold = true;
  poll("status:/Song", 2800, "first");
  clock.advance(5);
  poll("status:/Song", 2800, "second");
  poll("status:/Other", 2800, "other key");
  hold = false;
  ASSERT_TRUE(settle(3));
  EXPECT_EQ(requests.load(), 2);
  // The other key's request runs beside this one and may finish anywhere in the order, so only the
  // two joined waiters are compared.
  std::erase_if(received, [](const std::string& line) { return line.rfind("other key", 0) == 0; });
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].substr(0, 6), "first:");
  EXPECT_EQ(received[1].substr(0, 7), "second:");
  // The offsets skip "first: " and "second: ". The reply number itself is left open, because
  // either request may have started first.
  EXPECT_EQ(received[0].substr(7), received[1].substr(8)) << "both waiters got the one reply";
}

TEST_F(PollerTest, AFreshResultIsServedAtOnceUntilItsMaximumAge) {
  poll("health", 1400, "a");
  ASSERT_TRUE(settle(1));
  // An age of 1399 ms is below the maximum of 1400 and is served; one more millisecond makes them
  // equal, which already counts as expired.
  clock.advance(1399);
  poll("health", 1400, "cached");
  ASSERT_EQ(received.size(), 2u) << "served before request returned";
  EXPECT_EQ(received[1], "cached: reply 1");
  clock.advance(1);
  poll("health", 1400, "expired");
  EXPECT_EQ(received.size(), 2u);
  ASSERT_TRUE(settle(3));
  EXPECT_EQ(received[2], "expired: reply 2");
}

TEST_F(PollerTest, MaximumAgeZeroNeverReusesButStillJoins) {
  poll("helper-restart", 0, "a");
  ASSERT_TRUE(settle(1));
  // Set only after "a" was delivered, so "b" finds a finished result it may not reuse, and "c"
  // finds the request of "b" in flight.
  hold = true;
  poll("helper-restart", 0, "b");
  poll("helper-restart", 0, "c");
  hold = false;
  ASSERT_TRUE(settle(3));
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(received[1], "b: reply 2");
  EXPECT_EQ(received[2], "c: reply 2");
}

TEST_F(PollerTest, AChangeBetweenPollsStartsANewRequestWithinTheMaximumAge) {
  poll("status:/Song", 2800, "a");
  ASSERT_TRUE(settle(1));
  revision += 2;  // a snapshot was saved (raised when it started and when it ended)
  // 10 ms is far below 2800, so only the revision can cause the second request.
  clock.advance(10);
  poll("status:/Song", 2800, "b");
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(received[1], "b: reply 2");
}

TEST_F(PollerTest, AChangeDuringAFlightStartsASecondRequestAndTheFirstResultIsNotKept) {
  hold = true;
  poll("status:/Song", 2800, "before change");
  // Holding the old entry keeps its address from being reused, so the pointer comparison below is
  // meaningful.
  const auto firstEntry = poller.entryFor("status:/Song");
  revision += 1;
  poll("status:/Song", 2800, "after change");
  EXPECT_NE(poller.entryFor("status:/Song"), firstEntry);
  hold = false;
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(requests.load(), 2);
  // The first result went only to its own waiter; what the key serves is the second request's.
  poll("status:/Song", 2800, "cached");
  ASSERT_EQ(received.size(), 3u);
  // The two requests may finish in either order, so the later poll's line is found by its label;
  // the offsets 8 and 14 then skip "cached: " and "after change: ".
  const auto& secondReply = received[0].rfind("after change", 0) == 0 ? received[0] : received[1];
  EXPECT_EQ(received[2].substr(8), secondReply.substr(14));
}

TEST_F(PollerTest, EntriesIdleForMoreThanTenSecondsArePurged) {
  poll("status:/Old", 2800, "old");
  poll("status:/Edge", 2800, "edge");
  ASSERT_TRUE(settle(2));
  // The purge measures from each entry's delivery; move both past their deliveries.
  const auto old = poller.entryFor("status:/Old");
  const auto edge = poller.entryFor("status:/Edge");
  ASSERT_TRUE(old && edge);
  edge->lastCompletionMs = old->lastCompletionMs + 1;
  // Puts the clock at 10001 ms after the old delivery, which makes the other entry, set 1 ms
  // later, exactly 10000 ms old.
  clock.advance(old->lastCompletionMs + 10000 + 1 - clock.read());
  poll("health", 1400, "any key");
  EXPECT_EQ(poller.entryFor("status:/Old"), nullptr);
  EXPECT_NE(poller.entryFor("status:/Edge"), nullptr) << "exactly 10000 ms old stays";
  ASSERT_TRUE(settle(3));
}

TEST_F(PollerTest, FailuresAreCachedLikeResults) {
  auto throwing = [this]() -> CorvalenHelperResult {
    requests += 1;
    throw std::runtime_error("boom");
  };
  poller.request("health", 1400, throwing, record("a"));
  ASSERT_TRUE(settle(1));
  clock.advance(100);
  poller.request("health", 1400, throwing, record("b"));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1], "b: Pelmo request failed unexpectedly.");
  // One run for two polls: the second got the stored failure, 100 ms old, without calling the
  // throwing work again.
  EXPECT_EQ(requests.load(), 1);
}

TEST_F(PollerTest, HealthAndRestartRunOnTheControlLaneEverythingElseOnPolls) {
  // Both poll threads busy: a status poll waits, a health poll does not.
  hold = true;
  poll("status:/A", 2800, "a");
  poll("status:/B", 2800, "b");
  poll("status:/C", 2800, "c");
  // Without this wait the health poll could finish before both poll threads are occupied, and the
  // test would prove nothing about lanes.
  ASSERT_TRUE(pumpUntil([&] { return requests.load() == 2; }));
  poller.request("health", 1400, [] { return CorvalenHelperResult(); }, record("health"));
  poller.request("helper-restart", 0, [] { return CorvalenHelperResult(); }, record("restart"));
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
  // The health and restart work does not count itself, so 2 means that the third status poll is
  // still waiting.
  EXPECT_EQ(requests.load(), 2);
  hold = false;
  ASSERT_TRUE(settle(5));
  EXPECT_EQ(corvalenPollLane("Health"), CorvalenHelperWorkQueue::Lane::polls);
  EXPECT_EQ(corvalenPollLane("cloud:/A:user"), CorvalenHelperWorkQueue::Lane::polls);
}

TEST_F(PollerTest, AfterAQueueShutdownTheStopClearsEntriesLeftInFlight) {
  hold = true;
  poll("status:/Song", 2800, "lost");
  queue.shutdown();  // the in-flight delivery is discarded
  hold = false;
  queue.resume();
  ASSERT_TRUE(settle(0));
  // The entry still records a request in flight, so this poll only adds a waiter and starts
  // nothing; neither waiter is ever called.
  poll("status:/Song", 2800, "joins the lost flight");
  ASSERT_TRUE(settle(0));
  EXPECT_TRUE(received.empty());
  poller.removeAllEntries();
  poll("status:/Song", 2800, "fresh");
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(received.size(), 1u);
  // The number is not checked, because the discarded job may or may not have started before the
  // shutdown.
  EXPECT_EQ(received[0].rfind("fresh: reply", 0), 0u);
}

}  // namespace
