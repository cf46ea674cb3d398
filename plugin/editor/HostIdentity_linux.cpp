/*
 * Identifies the host by its process id, executable path and start time, or returns nullopt when
 * the path or time cannot be read.
 */
#include "plugin/editor/HostIdentity.h"

#if !defined(__APPLE__)

#include <unistd.h>

#include "plugin/editor/ProcessStartTime.h"

std::optional<CorvalenHostIdentity> corvalenThisHostIdentity() {
  CorvalenHostIdentity identity;
  identity.processId = static_cast<int>(::getpid());
  identity.applicationPath = juce::File("/proc/self/exe").getLinkedTarget().getFullPathName();
  const auto started = corvalenProcessStartTimeSeconds(identity.processId);
  // An unresolved link comes back as its own path, so that counts as unreadable too.
  if (identity.applicationPath.isEmpty() || identity.applicationPath == "/proc/self/exe" || !started) {
    return std::nullopt;
  }
  identity.launchTimeSeconds = *started;
  return identity;
}

#endif
