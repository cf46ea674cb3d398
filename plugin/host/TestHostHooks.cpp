#include "plugin/host/TestHostHooks.h"

#include <juce_events/juce_events.h>

#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/HelperWorkQueue.h"

extern "C" __attribute__((visibility("default"))) int pelmoTestHostStartRequest(const char* url, int ignoreStopMs) {
  if (url == nullptr) return 0;
  const auto target = juce::String::fromUTF8(url);
  // Loopback only: this entry never sends anything off the machine.
  if (!target.startsWith("http://127.0.0.1:")) return 0;
  auto* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr) return 0;
  juce::MessageManager::callAsync([target, ignoreStopMs] {
    CorvalenHelperWorkQueue::shared().submit(
        [target, ignoreStopMs]() -> CorvalenHelperWorkQueue::Delivery {
          int status = 0;
          fetchJSON(juce::URL(target), "GET", {}, 300000, status, false);
          if (ignoreStopMs > 0) juce::Thread::sleep(ignoreStopMs);
          return {};
        },
        CorvalenHelperWorkQueue::Lane::actions);
  });
  return 1;
}
