#include "plugin/host/MessageThreadWait.h"

#include <poll.h>
#include <time.h>

#include <atomic>
#include <vector>

// JUCE's Linux event loop: the descriptors its message thread waits on.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace pelmo {
namespace {

std::atomic<int> waits{0};

void waitForEvent() {
  std::vector<pollfd> descriptors;
  for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds()) descriptors.push_back({fd, POLLIN, 0});
  waits.fetch_add(1);
  ::poll(descriptors.data(), static_cast<nfds_t>(descriptors.size()), kMessageThreadWaitMs);
}

}  // namespace

bool onPluginMessageThread() {
  auto* manager = juce::MessageManager::getInstanceWithoutCreating();
  if (manager == nullptr || !manager->isThisTheMessageThread()) return false;
  auto* thread = juce::Thread::getCurrentThread();
  return thread != nullptr && thread->getThreadName() == "JUCE Plugin Message Thread";
}

int messageThreadWaits() { return waits.load(); }

bool waitOnPluginMessageThread(const timespec* request) {
  if (request == nullptr || request->tv_sec != 0 || request->tv_nsec != 1000000 || !onPluginMessageThread()) return false;
  waitForEvent();
  return true;
}

}  // namespace pelmo
