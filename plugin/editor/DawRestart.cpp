/*
 * Starts the host's restart script and collects its end later without blocking. start sets
 * isPending only when the script was launched; reap is meant to be called repeatedly, polls the
 * shared restartChild under restartMutex and clears isPending once no child is left.
 */
#include "plugin/editor/DawRestart.h"

#include <unistd.h>

#include <mutex>

#include "plugin/editor/HostRestart.h"

void CorvalenDawRestart::start(const juce::String& hostProjectFolder) {
  const auto document = corvalenRestartDocument(services.host->documents(), hostProjectFolder);
  // The process id in the file name keeps several running hosts apart.
  const auto outcome = corvalenStartHostRestart(
      *services.host, *services.spawner, document,
      services.perUserFile("daw-restart-exiting-" + juce::String(static_cast<int>(::getpid()))));
  if (outcome.wasOk()) {
    isPending = true;
    flash.show(document.isNotEmpty() ? "Restarting your DAW and reopening this project. Save your work if prompted."
                                     : "Restarting your DAW. Save your work if prompted.",
               CorvalenSeverity::success, false, {});
  } else {
    flash.show(outcome.getErrorMessage(), CorvalenSeverity::error, false, "Could not restart your DAW.");
  }
}

bool CorvalenDawRestart::reap() {
  int child;
  {
    std::lock_guard<std::mutex> lock(restartMutex);
    pollRestart();
    child = restartChild;
  }
  // A child id of 1 or more means the script still runs, so isPending stays set for a later call.
  if (child >= 1) return false;
  juce::String failure;
  {
    std::lock_guard<std::mutex> lock(restartMutex);
    pollRestart();
    failure = restartResult.getErrorMessage();
  }
  isPending = false;
  if (failure.isNotEmpty()) flash.show(failure, CorvalenSeverity::error, false, "DAW restart did not finish.");
  return true;
}
