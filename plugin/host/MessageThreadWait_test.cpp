#include "plugin/host/MessageThreadWait.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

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
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // A thousand 1 ms sleeps a second before, then a wait of up to a second; now nothing wakes it.
  EXPECT_EQ(thread.loops.load() - loopsBefore, 0);
  EXPECT_FALSE(pelmo::onPluginMessageThread()) << "only that thread waits";

  // A descriptor another thread registers while it waits is served once it is ready.
  const int descriptorWakesBefore = pelmo::messageThreadDescriptorWakes();
  const int ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(ready, 0);
  std::atomic<bool> served{false};
  juce::LinuxEventLoop::registerFdCallback(ready, [&](int fd) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
    served = true;
  });
  const uint64_t one = 1;
  ASSERT_EQ(::write(ready, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_TRUE(waitUntil([&] { return served.load(); })) << "the new descriptor was waited on";
  EXPECT_GE(pelmo::messageThreadDescriptorWakes() - descriptorWakesBefore, 1);
  juce::LinuxEventLoop::unregisterFdCallback(ready);
  ::close(ready);

  std::atomic<bool> ran{false};
  std::atomic<bool> onThatThread{false};
  const int waitsBeforeMessage = pelmo::messageThreadWaits();
  juce::MessageManager::callAsync([&] {
    onThatThread = pelmo::onPluginMessageThread();
    ran = true;
  });
  EXPECT_TRUE(waitUntil([&] { return ran.load(); })) << "a posted message wakes the wait";
  EXPECT_TRUE(onThatThread.load());
  // Back in its wait after the message (nothing else wakes it, so that is the next wait begun).
  ASSERT_TRUE(waitUntil([&] { return pelmo::messageThreadWaits() > waitsBeforeMessage; }));
  const int stopWakesBefore = pelmo::messageThreadStopWakes();
  thread.stopThread(5000);
  EXPECT_FALSE(thread.isThreadRunning()) << "told to stop, it ends within its wait";
  EXPECT_EQ(pelmo::messageThreadStopWakes() - stopWakesBefore, 1) << "the stop signal itself ended the wait";
  juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

}  // namespace
