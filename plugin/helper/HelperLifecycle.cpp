/*
 * Turns a failed health check into at most one launch of the helper, or into a message saying why
 * none was made. Control runs from the health check through the port and file tests to the
 * back-off gate, and only then to the launch. The attempt count, next allowed time and file
 * identity carry over between calls, so callers must hold the mutex throughout.
 */
#include "plugin/helper/HelperLifecycle.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperProcess.h"
#include "plugin/runtime/HostDaw.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

const char* const startingMessage = "Pelmo is starting. Try again in a moment.";
const char* const slowMessage = "Pelmo helper is busy and did not answer in time.";

}  // namespace

bool corvalenCurrentJobShouldExit() {
  auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
  return job != nullptr && job->shouldExit();
}

juce::String corvalenHelperFileIdentity(const juce::File& helper) {
  const auto path = helper.getFullPathName();
  int64_t size = 0;
  int64_t modifiedMs = 0;
  struct stat info {};
  // A file that cannot be examined keeps size and time at zero, so its identity is the path
  // followed by ":0:0" and changes once the file appears.
  if (path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0) {
    size = static_cast<int64_t>(info.st_size);
#if defined(__APPLE__)
    const auto& modified = info.st_mtimespec;
#else
    const auto& modified = info.st_mtim;
#endif
    // Whole milliseconds: 12 s and 345678901 ns give 12345.
    modifiedMs = static_cast<int64_t>(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000;
  }
  return path + ":" + juce::String(size) + ":" + juce::String(modifiedMs);
}

CorvalenHelperLifecycle::CorvalenHelperLifecycle(HealthCheck healthCheck, Launch launch, Clock clock, PortHeld portHeld)
    : healthCheck(std::move(healthCheck)),
      launch(std::move(launch)),
      clock(std::move(clock)),
      portHeld(std::move(portHeld)) {}

CorvalenHelperLifecycle& CorvalenHelperLifecycle::shared() {
  // Allocated once and not deleted, so no destructor runs at exit while another thread may still
  // be using it.
  static auto* instance = new CorvalenHelperLifecycle(
      [] { return CorvalenHelperClient::checkHealth(); },
      [](const juce::File& helper) { return corvalenLaunchHelper(helper); },
      [] { return juce::Time::getMillisecondCounterHiRes(); }, [] { return corvalenHelperPortHeld(); });
  return *instance;
}

CorvalenHelperResult CorvalenHelperLifecycle::ensureLocked(const juce::File& helper) {
  auto result = healthCheck();
  if (corvalenCurrentJobShouldExit()) return result;
  if (result.ok) {
    attempts = 0;
    nextAllowedMs = 0;
    return result;
  }
  // A helper answered (an error or an outdated version): starting another would not help.
  if (result.httpStatus != 0) return result;
  // Nothing answered in time, yet a program listens on the port: a helper that is slow, not gone.
  // Another would fail with "address already in use"; none is started and no attempt counts.
  if (portHeld()) {
    result.message = slowMessage;
    return result;
  }
  if (!corvalenIsRegularFile(helper)) {
    result.message = "Pelmo helper not found at " + isolatedUserText(helper.getFullPathName()) + "; reinstall Pelmo.";
    return result;
  }
  if (eligible(helper)) return launchLocked(helper);
  // Read after eligible(), which may have reset the count: below the limit the back-off is still
  // running, at the limit no further launch comes for this file.
  result.message = attempts < maxAttempts ? juce::String(startingMessage) : corvalenGaveUpStartingText(corvalenHostDawName());
  return result;
}

bool CorvalenHelperLifecycle::eligible(const juce::File& helper) {
  const auto current = corvalenHelperFileIdentity(helper);
  // The stored identity starts empty, so the first call also takes this branch.
  if (current != identity) {
    attempts = 0;
    nextAllowedMs = 0;
    identity = current;
  }
  return attempts < maxAttempts && clock() >= nextAllowedMs;
}

bool CorvalenHelperLifecycle::launchCountedLocked(const juce::File& helper) {
  if (corvalenCurrentJobShouldExit()) return false;
  // Counted before launching, so a failed launch uses up an attempt and is spaced like a
  // successful one.
  attempts += 1;
  // The wait doubles from 1500 ms: 1500, 3000, 6000, 12000, 24000, then 48000 capped to 30000.
  nextAllowedMs = clock() + std::min(1500.0 * std::pow(2.0, attempts - 1), 30000.0);
  return launch(helper);
}

CorvalenHelperResult CorvalenHelperLifecycle::launchLocked(const juce::File& helper) {
  // Never successful: only a later health check reports the helper online.
  CorvalenHelperResult result;
  if (corvalenCurrentJobShouldExit()) return result;
  if (launchCountedLocked(helper)) {
    result.message = startingMessage;
  } else {
    result.message =
        "Pelmo helper could not be started at " + isolatedUserText(helper.getFullPathName()) + "; reinstall Pelmo.";
  }
  return result;
}
