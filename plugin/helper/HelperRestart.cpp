#include "plugin/helper/HelperRestart.h"

#include <sys/wait.h>

#include "plugin/helper/HelperProcess.h"

namespace {

// Sleeps up to `totalMs` in short slices, ending early when the pool job is asked to stop.
void pause(double totalMs) {
  const double end = juce::Time::getMillisecondCounterHiRes() + totalMs;
  for (;;) {
    const double remaining = end - juce::Time::getMillisecondCounterHiRes();
    if (remaining <= 0 || corvalenCurrentJobShouldExit()) return;
    juce::Thread::sleep(juce::jlimit(1, 20, static_cast<int>(remaining)));
  }
}

void stopStaleHelpers(const std::vector<juce::File>& pkillCandidates) {
  for (const auto& pkill : pkillCandidates) {
    if (!corvalenIsRegularFile(pkill)) continue;
    auto child = corvalenSpawnProcess(
        {pkill.getFullPathName(), "-f", "tamsel.*helper --addr 127[.]0[.]0[.]1:47831"});
    if (child == nullptr) return;
    const double start = juce::Time::getMillisecondCounterHiRes();
    auto& reaper = CorvalenChildReaper::shared();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(reaper.mutex);
        reaper.collectLocked();
        if (child->child->reaped) return;
      }
      if (corvalenCurrentJobShouldExit() || juce::Time::getMillisecondCounterHiRes() - start >= 1500) {
        return;
      }
      juce::Thread::sleep(10);
    }
  }
}

}  // namespace

bool corvalenRestartHelper(CorvalenHelperLifecycle& lifecycle, const juce::File& helper,
                           const std::vector<juce::File>& pkillCandidates) {
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  const auto health = lifecycle.healthCheck();
  if (corvalenCurrentJobShouldExit()) return false;
  if (health.ok) {
    lifecycle.attempts = 0;
    lifecycle.nextAllowedMs = 0;
    return true;
  }
  // Something answered: it is not ours to kill while it still speaks.
  if (health.httpStatus != 0) return false;
  if (!lifecycle.eligible(helper)) return false;
  stopStaleHelpers(pkillCandidates);
  pause(300);
  return lifecycle.launchCountedLocked(helper);
}
