// Restarting the helper after an outdated one was asked to quit: stop stale helpers with pkill,
// pause, and launch through the lifecycle, all under the lifecycle's mutex so a health poll
// cannot start a second helper meanwhile.
#pragma once

#include <vector>

#include "plugin/helper/HelperLifecycle.h"

// `pkillCandidates` in order of preference (the first that exists is used). True exactly when
// the launch function reported that a helper was started, or a healthy helper already runs.
bool corvalenRestartHelper(CorvalenHelperLifecycle& lifecycle, const juce::File& helper,
                           const std::vector<juce::File>& pkillCandidates);
