// The helper requests of the window's polls that the typed client does not already make: the
// update check, the restart of a helper of another version, and the cloud status with its
// fallback to the store's saved link. Each blocks its worker thread up to its time-out, returns
// one result and never throws; none runs on the message thread.
#pragma once

#include <functional>

#include "plugin/helper/HelperResult.h"

// GET /updates/status with "installedVersion" (5000 ms unless given), read by parseUpdateResponse:
// the update check's answer when the plug-in could not read the release manifest itself, and
// what an install whose answer was lost left in place.
CorvalenHelperResult corvalenRequestUpdateStatus(const juce::String& installedVersion, int timeoutMs = 5000);

// Asks the running helper to quit (POST /helper/shutdown, "X-Pelmo-Plugin: helper-restart",
// 1000 ms). A busy helper gives `busy` with its message; otherwise, after 250 ms, `restart`
// starts the helper again and the result is the health after the restart ("Pelmo is still
// starting. Try again in a moment." when it does not come up).
CorvalenHelperResult corvalenRequestHelperRestart(const std::function<bool()>& restart);

// GET /cloud/status for the folder (15000 ms). When that fails without naming a remote project,
// a link saved in the store turns it into "linked_refresh_failed" with that remote.
CorvalenHelperResult corvalenRequestCloudStatus(const juce::String& projectRoot);
