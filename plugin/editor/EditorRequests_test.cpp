/*
 * Checks how one-off requests and polls bring helper results back to real editor windows. A test
 * opens windows through the fixture, starts work that can be held on the queue, and pumps the
 * message loop until completions have run. The fixture's `hold` and `requests` are shared between
 * the test and the queued work, so a test can wait until work has started, change or close a
 * window, and then release it. The folder comparison is tested separately, from a table and
 * without any window.
 */
#include "plugin/editor/EditorRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "plugin/helper/HelperLifecycle.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/MessageLoop.h"

using pelmo_testing::flowHost;
using pelmo_testing::probe;

namespace {

using pelmo_testing::pumpUntil;

// Real editors on one resumed queue and poller; each window's own requests of its construction
// (health, update check) answer at once, since nothing listens on the helper address.
class EditorRequestsTest : public pelmo_testing::EditorFixture {
 protected:
  void SetUp() override { queue.resume(); }
  // Releases held work before the queue is shut down. The windows go while the queue still exists,
  // and the queue is stopped before the fixture members that the queued work reads through `this`
  // are destroyed.
  void TearDown() override {
    hold = false;
    windows.clear();
    queue.shutdown();
  }

  // The editor is built on a reference to the processor, so it is declared second: members are
  // destroyed in reverse order, and the editor goes first.
  struct Window {
    std::unique_ptr<CorvalenAudioProcessor> processor = std::make_unique<CorvalenAudioProcessor>();
    std::unique_ptr<CorvalenAudioProcessorEditor> editor;
  };

  // A window of `folder` at `generation`, once its construction's own requests have answered.
  CorvalenAudioProcessorEditor* window(const char* folder, int64_t generation) {
    // This reference is good only until the next `emplace_back`, which may move the entries. The
    // editor itself is on the heap, so the returned pointer stays valid when later windows are
    // added.
    auto& made = windows.emplace_back();
    made.processor->projectFolder = folder;
    made.editor = std::make_unique<CorvalenAudioProcessorEditor>(*made.processor, session, fakeServices());
    auto* editor = made.editor.get();
    // Ticks of the window's timer would start requests of their own and disturb the counts the
    // tests compare.
    editor->stopTimer();
    probe(*editor).webStateTicker().stop();  // publications are counted by the test
    EXPECT_TRUE(pumpUntil([editor] { return !editor->healthPoll.inFlight && !editor->updateFlow.checkInFlight() && !editor->statusPoll.inFlight;
    }));
    // Set after the wait, so the construction's own requests have finished by the time the test's
    // generation and a zero publication count are in place.
    editor->projectGeneration = generation;
    probe(*editor).webStatePublications() = 0;
    return editor;
  }

  // Destroys only the editor. Its processor and the vector entry stay, so the other windows'
  // pointers are unaffected until teardown.
  void close(CorvalenAudioProcessorEditor* editor) {
    for (auto& made : windows) {
      if (made.editor.get() == editor) made.editor.reset();
    }
  }

  // Work that waits while `hold` is set and answers a result that claims another project.
  CorvalenHelperWork work() {
    return [this] {
      // Counted before the wait, so `requests` reaching a number tells the test that so many works
      // have started, even while `hold` keeps them from finishing.
      requests += 1;
      while (hold.load() && !corvalenCurrentJobShouldExit()) juce::Thread::sleep(1);
      CorvalenHelperResult result;
      result.ok = true;
      result.httpStatus = 200;
      result.message = "done";
      // Deliberately wrong folder and generation: a test that receives its own window's values
      // shows that the stamping overwrote what the work returned.
      result.requestProjectRoot = "/somewhere/else";
      result.requestGeneration = 99;
      return result;
    };
  }

  std::vector<Window> windows;
  // Atomic because the work touches these on the queue's threads while the test reads and sets
  // them on the message thread.
  std::atomic<int> requests{0};
  std::atomic<bool> hold{false};
};

TEST_F(EditorRequestsTest, RunAsyncStampsTheCallAndPublishesAfterTheCompletion) {
  auto editor = window("  /Songs/Demo Project \n", 3);
  std::optional<CorvalenHelperResult> received;
  // Starts at -1, so the later comparison with 0 also fails if the completion never stored a
  // count.
  int publishedDuringCompletion = -1;
  flowHost(*editor).runAsync(work(), [&](const CorvalenHelperResult& result) {
    received = result;
    publishedDuringCompletion = probe(*editor).webStatePublications();
  });
  ASSERT_TRUE(pumpUntil([&] { return received.has_value(); }));
  EXPECT_TRUE(received->ok);
  EXPECT_EQ(received->requestProjectRoot, "/Songs/Demo Project") << "the call's folder, trimmed";
  EXPECT_EQ(received->requestGeneration, 3);
  EXPECT_EQ(publishedDuringCompletion, 0);
  // The completion and the publication run in one message callback, so once the pump sees
  // `received`, the publication has been counted as well.
  EXPECT_EQ(probe(*editor).webStatePublications(), 1);
  EXPECT_FALSE(flowHost(*editor).resultIsForAnotherProject(*received));
  editor->projectGeneration = 4;  // the window moved to another project meanwhile
  EXPECT_TRUE(flowHost(*editor).resultIsForAnotherProject(*received));
}

TEST_F(EditorRequestsTest, RunAsyncWorkThatThrowsGivesAStampedFailure) {
  auto editor = window("/Songs/Demo", 7);
  std::optional<CorvalenHelperResult> received;
  flowHost(*editor).runAsync([]() -> CorvalenHelperResult { throw std::runtime_error("boom"); },
                             [&](const CorvalenHelperResult& result) { received = result; });
  ASSERT_TRUE(pumpUntil([&] { return received.has_value(); }));
  EXPECT_FALSE(received->ok);
  // The failure is a newly made result, so the status keeps its default of 0, and the exception's
  // own text "boom" does not reach the message.
  EXPECT_EQ(received->httpStatus, 0);
  EXPECT_EQ(received->message, "Pelmo request failed unexpectedly.");
  EXPECT_EQ(received->requestProjectRoot, "/Songs/Demo");
  EXPECT_EQ(received->requestGeneration, 7);
}

TEST_F(EditorRequestsTest, AResultForAClosedWindowIsDropped) {
  auto editor = window("/Songs/Demo", 1);
  hold = true;
  bool called = false;
  flowHost(*editor).runAsync(work(), [&](const CorvalenHelperResult&) { called = true; });
  // Waits until the work is running, so the window closes between the start of the request and its
  // delivery.
  ASSERT_TRUE(pumpUntil([&] { return requests.load() == 1; }));
  close(editor);
  hold = false;
  // Without draining first, `called` could be false merely because the delivery had not been
  // reached yet.
  ASSERT_TRUE(queueDrained());
  EXPECT_FALSE(called);
}

TEST_F(EditorRequestsTest, UrgentWorkPassesLongActions) {
  auto editor = window("/Songs/Demo", 1);
  hold = true;
  int longDone = 0;
  for (int i = 0; i < 4; ++i) flowHost(*editor).runAsync(work(), [&](const CorvalenHelperResult&) { ++longDone; });
  // All four counts can be reached only if four works are running at once, since none can return
  // while `hold` is set.
  ASSERT_TRUE(pumpUntil([&] { return requests.load() == 4; }));
  bool cancelled = false;
  flowHost(*editor).runAsync([] { return CorvalenHelperResult(); },
                             [&](const CorvalenHelperResult&) { cancelled = true; }, true);
  ASSERT_TRUE(pumpUntil([&] { return cancelled; }));
  // The urgent completion has arrived while the four actions are still held, so it did not have to
  // wait for any of them.
  EXPECT_EQ(longDone, 0);
  hold = false;
  ASSERT_TRUE(pumpUntil([&] { return longDone == 4; }));
}

TEST_F(EditorRequestsTest, PollWaitersAreStampedForTheirOwnWindowAndSkippedWhenClosed) {
  auto first = window("/Songs/A", 1);
  auto second = window("/Songs/B/", 5);
  std::vector<CorvalenHelperResult> firstGot, secondGot;
  hold = true;
  // Both windows use the same key, so the second call joins the first one's request instead of
  // starting its work: `requests` stays at 1, yet the second window still gets generation 5, not 1
  // or 99.
  flowHost(*first).runPoll("shared-poll", 1400, work(), [&](const CorvalenHelperResult& r) { firstGot.push_back(r); });
  flowHost(*second).runPoll("shared-poll", 1400, work(),
                            [&](const CorvalenHelperResult& r) { secondGot.push_back(r); });
  ASSERT_TRUE(pumpUntil([&] { return requests.load() == 1; }));
  close(first);  // closed while its poll is in flight
  hold = false;
  ASSERT_TRUE(pumpUntil([&] { return secondGot.size() == 1; }));
  EXPECT_EQ(requests.load(), 1) << "one request for both windows";
  // The stamp is trimmed of whitespace only, so the trailing slash stays.
  EXPECT_EQ(secondGot[0].requestProjectRoot, "/Songs/B/");
  EXPECT_EQ(secondGot[0].requestGeneration, 5);
  EXPECT_FALSE(flowHost(*second).resultIsForAnotherProject(secondGot[0]));
  EXPECT_EQ(probe(*second).webStatePublications(), 1);

  // A third window is served from the cache at once, stamped for itself.
  auto third = window("/Songs/C", 2);
  std::vector<CorvalenHelperResult> thirdGot;
  flowHost(*third).runPoll("shared-poll", 1400, work(), [&](const CorvalenHelperResult& r) { thirdGot.push_back(r); });
  // Checked without pumping, so the cached answer has to be delivered inside the `runPoll` call
  // itself.
  ASSERT_EQ(thirdGot.size(), 1u);
  EXPECT_EQ(thirdGot[0].requestProjectRoot, "/Songs/C");
  EXPECT_EQ(thirdGot[0].requestGeneration, 2);
  EXPECT_EQ(probe(*third).webStatePublications(), 1);
  EXPECT_EQ(requests.load(), 1);
}

TEST(ResultIsForAnotherProjectTest, ComparesFoldersAsTheSameFolderThenGenerations) {
  struct Case {
    const char* requested;
    int64_t requestedGeneration;
    const char* current;
    int64_t currentGeneration;
    bool another;
  };
  // For "/Songs/Demo/" at generation 1 against "/Songs/Demo" at 2, the texts differ but sameFolder
  // accepts them, so 1 against 2 decides and the result is another project's. A current folder of
  // two blanks trims to empty and so differs from "/Songs/Demo".
  const Case cases[] = {
      {"/Songs/Demo", 2, "/Songs/Demo", 2, false},
      {"/Songs/Demo ", 2, "/Songs/Demo", 2, false},   // a trailing blank is trimmed
      {"/Songs/Demo/", 2, "/Songs/Demo", 2, false},   // a trailing slash is the same folder
      {"/Songs/Demo/", 1, "/Songs/Demo", 2, true},    // same folder, older generation
      {"/Songs/demo", 2, "/Songs/Demo", 2, true},     // letter case matters
      {"/Songs/Other", 2, "/Songs/Demo", 2, true},
      {"", 2, "", 2, false},                          // no folder on either side: generations decide
      {"", 2, "", 3, true},
      {"", 2, "/Songs/Demo", 2, true},                // exactly one empty
      {"/Songs/Demo", 2, "  ", 2, true},
  };
  for (const auto& c : cases) {
    CorvalenHelperResult result;
    result.requestProjectRoot = c.requested;
    result.requestGeneration = c.requestedGeneration;
    EXPECT_EQ(corvalenResultIsForAnotherProject(result, c.current, c.currentGeneration), c.another)
        << "'" << c.requested << "' #" << c.requestedGeneration << " against '" << c.current << "' #"
        << c.currentGeneration;
  }
}

}  // namespace
