// The helper restart: the request, and what a busy refusal or a new helper's answer leaves.
#include "plugin/flows/HelperRestartFlow.h"

#include "plugin/flows/EditorPollRequests.h"

void CorvalenHelperRestartFlow::start(Relaunch relaunch, HealthAnswered answered) {
  running = true;
  ++attemptCount;
  if (!busyNoticeShown) host.flash("Reconnecting Pelmo helper...", CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  host.runPoll(
      "helper-restart", 0, [relaunch = std::move(relaunch)] { return corvalenRequestHelperRestart(relaunch); },
      [this, answered = std::move(answered)](const CorvalenHelperResult& result) {
        running = false;
        if (result.busy) {
          // The helper keeps working; this attempt does not count.
          attemptCount = juce::jmax(attemptCount, 1) - 1;
          if (!(busyNoticeShown && host.facts().flashText == result.message)) {
            host.flash(result.message, CorvalenSeverity::warning, false, {});
          }
          busyNoticeShown = true;
          return;
        }
        if (busyNoticeShown) {
          busyNoticeShown = false;
          host.flash("Reconnecting Pelmo helper...", CorvalenSeverity::warning, false, {});
        }
        if (answered) answered(result);
      });
}
