#include "plugin/runtime/HostShutdown.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "internal/testing/temp_dir.h"
#include "internal/testing/own_process.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/WaitUntil.h"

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

// The registry lives for the process: each case runs in a process of its own, and the whole life
// story is one case, in order.
TEST(HostShutdownTest, ModuleShutdownsRepeatAndTerminationRunsOnce) {
  if (!testing_support::runsInOwnProcess()) return;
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

// On Linux the host builds the editor from its own thread under the message manager's lock while
// JUCE's messages still run on a thread of the module's own: such a caller arms the registry too,
// or nothing would stop the plug-in's threads when the module is released.
TEST(HostShutdownTest, HostThreadHoldingTheMessageManagerLockArms) {
  if (!testing_support::runsInOwnProcess()) return;
  juce::ScopedJuceInitialiser_GUI gui;
  FakeNotifier notifier;
  corvalenSetHostTerminateNotifier(&notifier);
  std::atomic<bool> registered{false};
  std::atomic<int> stops{0};
  std::thread host([&] {
    const juce::MessageManagerLock lock;
    corvalenOnHostWillTerminate([&] { ++stops; });
    registered = true;
  });
  const bool done = pelmo_testing::pumpUntil([&] { return registered.load(); });
  host.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(notifier.installs, 1);

  juce::DeletedAtShutdown::deleteAll();
  EXPECT_EQ(stops.load(), 1) << "the module's release ran the stop";
  corvalenSetHostTerminateNotifier(nullptr);
}

// JUCE's web view forks its GTK child from the host without exec, and the child ends with exit():
// the host's exit handler must not run the shutdowns there (the threads they stop exist only in
// the host, so waiting for them hung the child, and the host waiting for the child).
TEST(HostShutdownTest, ChildForkedWithoutExecRunsNoShutdownsAtExit) {
  if (!testing_support::runsInOwnProcess()) return;
  juce::ScopedJuceInitialiser_GUI gui;
  corvalenSetHostTerminateNotifier(nullptr);
  testing_support::TempDir marks;
  const auto folder = juce::String(marks.path().string());
  corvalenOnHostWillTerminate(
      [folder] {
        // The folder is gone when the test program's own exit runs this once more.
        if (juce::File(folder).isDirectory())
          juce::File(folder).getChildFile(juce::String(static_cast<int>(::getpid()))).create();
      });
  armHooks();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);
  int status = 0;
  pid_t ended = 0;
  // A sanitized child's exit (its leak check of the whole heap) may take seconds on a busy machine.
  pelmo_testing::waitUntil([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; }, 60000);
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the forked child did not finish its exit";
  }
  EXPECT_FALSE(juce::File(folder).getChildFile(juce::String(static_cast<int>(child))).exists())
      << "the child ran the host's shutdowns";
  juce::DeletedAtShutdown::deleteAll();
  EXPECT_TRUE(juce::File(folder).getChildFile(juce::String(static_cast<int>(::getpid()))).exists())
      << "the host's own module shutdown still runs them";
}

}  // namespace
