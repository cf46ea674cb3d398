#include "plugin/host/MessageThreadWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

// JUCE's Linux event loop: the descriptors its message thread waits on.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace pelmo {
namespace {

std::atomic<int> waits{0};
std::atomic<int> stopWakes{0};
std::atomic<int> descriptorWakes{0};

// An eventfd that ends the wait when written; each wake is counted once it is read.
struct Wake {
  Wake() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  void signal() const {
    const uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  }
  // True when it had been signalled since the last call.
  bool take() const {
    uint64_t count = 0;
    return fd >= 0 && ::read(fd, &count, sizeof count) == sizeof count;
  }
  const int fd;
};

// Wakes the message thread's wait when the thread is told to stop (the wrapper stops it when the
// host's own loop takes over, as a window opens). Never destroyed: a thread object of JUCE's may
// still call it while the module unloads.
class StopWake final : public juce::Thread::Listener {
 public:
  void exitSignalSent() override { wake.signal(); }
  const Wake wake;
};

// Wakes it when a descriptor is registered or unregistered with the module's event loop, by any
// thread: the wait's set is then out of date.
class DescriptorsChangedWake final : public juce::LinuxEventLoopInternal::Listener {
 public:
  void fdCallbacksChanged() override { wake.signal(); }
  const Wake wake;
};

StopWake& stopWake() {
  static auto* instance = new StopWake();
  return *instance;
}

DescriptorsChangedWake& descriptorsChangedWake() {
  static auto* instance = new DescriptorsChangedWake();
  return *instance;
}

void waitForEvent() {
  auto& stop = stopWake();
  auto& changed = descriptorsChangedWake();
  // Both listeners are added before the thread's stop flag and the descriptors are read, so a
  // stop or a change after those reads signals the wait. Adding is a no-op once added; the event
  // loop is made again with the module's message manager, which drops its listeners.
  auto* thread = juce::Thread::getCurrentThread();
  if (thread != nullptr) thread->addListener(&stop);
  juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(changed);
  if (thread != nullptr && thread->threadShouldExit()) {
    // Told to stop just before: no wait, and its signal is not left for the next one.
    if (stop.wake.take()) stopWakes.fetch_add(1);
    return;
  }
  std::vector<pollfd> descriptors;
  for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds()) descriptors.push_back({fd, POLLIN, 0});
  for (const int fd : {stop.wake.fd, changed.wake.fd}) {
    if (fd >= 0) descriptors.push_back({fd, POLLIN, 0});
  }
  // Without its wake descriptors (eventfd failed) it would not notice a stop: it looks again
  // each second then.
  const bool wakeable = stop.wake.fd >= 0 && changed.wake.fd >= 0;
  waits.fetch_add(1);
  ::poll(descriptors.data(), static_cast<nfds_t>(descriptors.size()), wakeable ? -1 : 1000);
  if (stop.wake.take()) stopWakes.fetch_add(1);
  if (changed.wake.take()) descriptorWakes.fetch_add(1);
}

}  // namespace

bool onPluginMessageThread() {
  auto* manager = juce::MessageManager::getInstanceWithoutCreating();
  if (manager == nullptr || !manager->isThisTheMessageThread()) return false;
  auto* thread = juce::Thread::getCurrentThread();
  return thread != nullptr && thread->getThreadName() == "JUCE Plugin Message Thread";
}

int messageThreadWaits() { return waits.load(); }

int messageThreadStopWakes() { return stopWakes.load(); }

int messageThreadDescriptorWakes() { return descriptorWakes.load(); }

bool waitOnPluginMessageThread(const timespec* request) {
  if (request == nullptr || request->tv_sec != 0 || request->tv_nsec != 1000000 || !onPluginMessageThread()) return false;
  waitForEvent();
  return true;
}

}  // namespace pelmo
