#include "plugin/runtime/HostShutdown.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class HostShutdownModuleGuard;

struct Registry {
  std::mutex mutex;
  std::vector<std::function<void()>> callbacks;
  HostShutdownModuleGuard* moduleGuard = nullptr;
  bool terminating = false;
  bool armed = false;
};

// Created on first use and never destroyed: callbacks may run during static destruction.
Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

#if !defined(__APPLE__)
// Linux has no "will terminate" notification for a plug-in; the process's exit handlers are
// the last moment the host's threads still run normally. The handler is registered once per
// module load (glibc runs a module's exit handlers when it is unloaded too) and does nothing
// while the observer is removed.
class ExitHandlerNotifier final : public CorvalenHostTerminateNotifier {
 public:
  void install(std::function<void()> callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex());
      current() = std::move(callback);
    }
    installedBy().store(::getpid());
    static const bool registered = [] { return std::atexit(&ExitHandlerNotifier::atExit) == 0; }();
    (void)registered;
  }
  void remove() override {
    std::lock_guard<std::mutex> lock(mutex());
    current() = nullptr;
  }

 private:
  static std::mutex& mutex() {
    static auto* instance = new std::mutex();
    return *instance;
  }
  static std::atomic<pid_t>& installedBy() {
    static std::atomic<pid_t> instance{0};
    return instance;
  }
  static std::function<void()>& current() {
    static auto* instance = new std::function<void()>();
    return *instance;
  }
  static void atExit() {
    // A child forked from the host without exec (JUCE's web view runs GTK in one) inherits the
    // handler but none of the threads the callbacks stop: waiting for them there would hang the
    // child's exit, and with it the host that waits for the child.
    if (::getpid() != installedBy().load()) return;
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(mutex());
      callback = current();
    }
    if (callback) callback();
  }
};
#endif

std::atomic<CorvalenHostTerminateNotifier*> injectedNotifier{nullptr};

CorvalenHostTerminateNotifier& notifier() {
  if (auto* injected = injectedNotifier.load()) return *injected;
  return corvalenPlatformHostTerminateNotifier();
}

// Only the first caller that sets `armed` and the guard's destructor touch this.
bool observerInstalled = false;

// JUCE deletes every DeletedAtShutdown object when its GUI layer shuts down, which happens when
// the host releases the plug-in module: the guard's destruction is the module-level signal.
class HostShutdownModuleGuard final : public juce::DeletedAtShutdown {
 public:
  ~HostShutdownModuleGuard() override {
    runShutdowns(false);
    if (observerInstalled) {
      notifier().remove();
      observerInstalled = false;
    }
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.moduleGuard = nullptr;
    r.armed = false;
  }
};

}  // namespace

#if !defined(__APPLE__)
CorvalenHostTerminateNotifier& corvalenPlatformHostTerminateNotifier() {
  static auto* platform = new ExitHandlerNotifier();
  return *platform;
}
#endif

void corvalenSetHostTerminateNotifier(CorvalenHostTerminateNotifier* replacement) {
  injectedNotifier.store(replacement);
}

void corvalenOnHostWillTerminate(std::function<void()> callback) {
  if (!callback) return;
  auto& r = registry();
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.terminating) {
      lock.unlock();
      callback();
      return;
    }
    r.callbacks.push_back(std::move(callback));
  }
  armHooks();
}

bool corvalenHostIsTerminating() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.terminating;
}

void armHooks() {
  // Only a thread that holds JUCE's message manager arms: the message thread, or a host thread
  // calling in under the message manager's lock. On Linux the two differ: until the host's run
  // loop is attached to a view, JUCE runs its messages on a thread of the module's own, and the
  // host builds the editor from its thread under the lock; arming only on the message thread
  // left the registry unarmed there, so nothing stopped the plug-in's threads at the unload. A
  // pool thread never holds the lock, so no guard is created by a pool thread while, or after,
  // the module is being shut down (it would outlive the shutdown and later stop the objects with
  // the host-termination budget, leaving threads behind an unloaded module). Registration from
  // another thread stays valid; the next use of a shared object by such a thread arms.
  auto* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr || !messages->currentThreadHasLockedMessageManager()) return;
  auto& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.terminating || r.armed) return;
    r.armed = true;
  }
  if (!observerInstalled) {
    notifier().install([] { runShutdowns(true); });
    observerInstalled = true;
  }
  auto* guard = new HostShutdownModuleGuard();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.moduleGuard = guard;
}

void runShutdowns(bool hostIsTerminating) {
  auto& r = registry();
  std::vector<std::function<void()>> toRun;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.terminating) return;
    r.terminating = hostIsTerminating;
    if (hostIsTerminating) {
      toRun = std::move(r.callbacks);
      r.callbacks.clear();
    } else {
      toRun = r.callbacks;
    }
  }
  for (auto& callback : toRun) {
    if (callback) callback();
  }
}
