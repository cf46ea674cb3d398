#include "plugin/host/HostShutdown.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Stands in for the host's "will terminate" announcement.
class FakeNotifier : public CorvalenHostTerminateNotifier {
 public:
  void install(std::function<void()> callback) override {
    ++installs;
    current = std::move(callback);
  }
  void remove() override { current = nullptr; }
  void post() {
    if (current) current();
  }
  int installs = 0;
  std::function<void()> current;
};

// The registry lives for the process, so the whole life story is one test, in order.
TEST(HostShutdownTest, ModuleShutdownsRepeatAndTerminationRunsOnce) {
  juce::ScopedJuceInitialiser_GUI gui;
  FakeNotifier notifier;
  corvalenSetHostTerminateNotifier(&notifier);
  std::vector<std::string> calls;

  corvalenOnHostWillTerminate({});
  EXPECT_EQ(notifier.installs, 0) << "an empty callback neither registers nor arms";

  // A pool thread may register, but only the message thread arms: JUCE deletes the guard there.
  std::thread([&] {
    corvalenOnHostWillTerminate([&] { calls.push_back("a"); });
    armHooks();
  }).join();
  EXPECT_EQ(notifier.installs, 0);
  corvalenOnHostWillTerminate([&] { calls.push_back("b"); });
  armHooks();
  EXPECT_EQ(notifier.installs, 1) << "arming twice installs one observer";

  // The module is released: callbacks run and stay registered; the observer goes away.
  juce::DeletedAtShutdown::deleteAll();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(corvalenHostIsTerminating());
  notifier.post();  // not observed before re-arming
  EXPECT_EQ(calls.size(), 2u);

  armHooks();
  EXPECT_EQ(notifier.installs, 2);
  notifier.post();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a", "b"}));
  EXPECT_TRUE(corvalenHostIsTerminating());
  notifier.post();
  EXPECT_EQ(calls.size(), 4u) << "termination runs the callbacks once";

  corvalenOnHostWillTerminate([&] { calls.push_back("late"); });
  EXPECT_EQ(calls.back(), "late") << "a registration after termination runs at once";
  armHooks();
  EXPECT_EQ(notifier.installs, 2);

  juce::DeletedAtShutdown::deleteAll();
  corvalenSetHostTerminateNotifier(nullptr);
}

}  // namespace
