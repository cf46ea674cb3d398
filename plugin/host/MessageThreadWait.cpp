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

// Wakes the message thread's wait when the thread is told to stop (the wrapper stops it when the
// host's own loop takes over, as a window opens). Never destroyed: a thread object of JUCE's may
// still call it while the module unloads.
class StopWake final : public juce::Thread::Listener {
 public:
  StopWake() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  void exitSignalSent() override {
    const uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  }
  const int fd;
};

StopWake& stopWake() {
  static auto* instance = new StopWake();
  return *instance;
}

void waitForEvent() {
  auto& wake = stopWake();
  // The thread object stays when the wrapper restarts its thread; the listener is added once.
  if (auto* thread = juce::Thread::getCurrentThread()) thread->addListener(&wake);
  std::vector<pollfd> descriptors;
  for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds()) descriptors.push_back({fd, POLLIN, 0});
  if (wake.fd >= 0) descriptors.push_back({wake.fd, POLLIN, 0});
  waits.fetch_add(1);
  ::poll(descriptors.data(), static_cast<nfds_t>(descriptors.size()), kMessageThreadWaitMs);
  uint64_t count = 0;
  if (wake.fd >= 0 && ::read(wake.fd, &count, sizeof count) == sizeof count) stopWakes.fetch_add(1);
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

bool waitOnPluginMessageThread(const timespec* request) {
  if (request == nullptr || request->tv_sec != 0 || request->tv_nsec != 1000000 || !onPluginMessageThread()) return false;
  waitForEvent();
  return true;
}

}  // namespace pelmo
