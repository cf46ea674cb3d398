#include "plugin/host/MessageThreadWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/testing/WaitUntil.h"

namespace juce {
// JUCE's Linux message loop step.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

// JUCE's plug-in message thread, as its Linux VST3 wrapper runs it: poll, and sleep 1 ms when
// nothing was ready.
class PluginMessageThread final : public juce::Thread {
 public:
  PluginMessageThread() : juce::Thread("JUCE Plugin Message Thread") {}
  void run() override {
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    running = true;
    while (!threadShouldExit()) {
      // The module's nanosleep passes its 1 ms sleep here (this program is linked without the wrap).
      const timespec oneMs{0, 1000000};
      if (!juce::dispatchNextMessageOnSystemQueue(true) && !pelmo::waitOnPluginMessageThread(&oneMs))
        juce::Thread::sleep(1);
      loops.fetch_add(1);
    }
  }
  std::atomic<bool> running{false};
  std::atomic<int> loops{0};
};

using pelmo_testing::waitUntil;

TEST(MessageThreadWait, ThePluginMessageThreadWaitsForMessagesInsteadOfSpinning) {
  juce::ScopedJuceInitialiser_GUI gui;
  PluginMessageThread thread;
  const int waitsAtStart = pelmo::messageThreadWaits();
  thread.startThread();
  ASSERT_TRUE(waitUntil([&] { return thread.running.load(); }));
  ASSERT_TRUE(waitUntil([&] { return pelmo::messageThreadWaits() - waitsAtStart >= 1; })) << "it waits";
  const int loopsBefore = thread.loops.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // A thousand 1 ms sleeps a second before; a wait of up to a second now (fewer on a slow machine).
  EXPECT_LE(thread.loops.load() - loopsBefore, 2);
  EXPECT_FALSE(pelmo::onPluginMessageThread()) << "only that thread waits";

  std::atomic<bool> ran{false};
  std::atomic<bool> onThatThread{false};
  juce::MessageManager::callAsync([&] {
    onThatThread = pelmo::onPluginMessageThread();
    ran = true;
  });
  EXPECT_TRUE(waitUntil([&] { return ran.load(); })) << "a posted message wakes the wait";
  EXPECT_TRUE(onThatThread.load());
  // Back in its wait after the message.
  const int waitsAfterMessage = pelmo::messageThreadWaits();
  ASSERT_TRUE(waitUntil([&] { return pelmo::messageThreadWaits() > waitsAfterMessage; }));
  const int stopWakesBefore = pelmo::messageThreadStopWakes();
  thread.stopThread(5000);
  EXPECT_FALSE(thread.isThreadRunning()) << "told to stop, it ends within its wait";
  EXPECT_EQ(pelmo::messageThreadStopWakes() - stopWakesBefore, 1) << "the stop signal itself ended the wait";
  juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

}  // namespace
