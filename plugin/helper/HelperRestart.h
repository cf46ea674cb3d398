// Restarting the helper after an outdated one was asked to quit, under the lifecycle's mutex so
// a health poll cannot start a second helper meanwhile. Only a helper that stays silent over
// several health checks is replaced: a busy one may miss a single check. The only process ever
// stopped is the helper this plug-in process started itself (never one found by a pattern,
// which could be another user's or another build's).
#pragma once

#include <functional>

#include "plugin/helper/HelperLifecycle.h"

// Health checks that must all go unanswered, `silentCheckGapMs` apart, before anything is stopped.
inline constexpr int corvalenRestartSilentChecks = 3;
inline constexpr int corvalenRestartSilentCheckGapMs = 250;

// `stopOwnHelper` stops the helper this process launched, when it still runs. True exactly when
// the launch function reported that a helper was started, or a healthy helper already runs.
bool corvalenRestartHelper(CorvalenHelperLifecycle& lifecycle, const juce::File& helper,
                           const std::function<void()>& stopOwnHelper);
