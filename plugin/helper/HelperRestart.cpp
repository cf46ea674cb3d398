#include "plugin/helper/HelperRestart.h"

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

}  // namespace

bool corvalenRestartHelper(CorvalenHelperLifecycle& lifecycle, const juce::File& helper,
                           const std::function<void()>& stopOwnHelper) {
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  for (int check = 0; check < corvalenRestartSilentChecks; ++check) {
    if (check > 0) pause(corvalenRestartSilentCheckGapMs);
    if (corvalenCurrentJobShouldExit()) return false;
    const auto health = lifecycle.healthCheck();
    if (corvalenCurrentJobShouldExit()) return false;
    if (health.ok) {
      lifecycle.attempts = 0;
      lifecycle.nextAllowedMs = 0;
      return true;
    }
    // Something answered: it is not ours to stop while it still speaks.
    if (health.httpStatus != 0) return false;
  }
  if (!lifecycle.eligible(helper)) return false;
  if (stopOwnHelper) stopOwnHelper();
  pause(300);
  return lifecycle.launchCountedLocked(helper);
}
