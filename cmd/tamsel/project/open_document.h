// Opening a project document in the DAW registered for it, a moment after the helper has
// answered the plug-in that asked: the plug-in hears the answer before its DAW switches projects.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/base/error.h"

namespace tamsel {

inline constexpr std::chrono::milliseconds kOpenProjectDelay{700};

// Checks a document again at the moment it is opened and gives the path to hand to the opener:
// the files may have changed during the delay.
using DocumentRecheck = std::function<base::Result<std::string>(const std::string& documentPath)>;

// Waits the delay, then (after the recheck, when given) starts the system's opener on the
// document; returns the start error without waiting for the opener to finish.
base::Error openAbletonProject(const std::string& documentPath, std::chrono::milliseconds delay = kOpenProjectDelay,
                               const DocumentRecheck& recheck = {});

// Runs openAbletonProject on a task of its own, so the caller answers first. When it fails, the
// task writes "Pelmo could not open project document "<path>": <error>" to standard error and
// calls onFailure with the error.
void startOpeningAbletonProject(std::string documentPath, std::function<void(const base::Error&)> onFailure,
                                DocumentRecheck recheck = {},
                                std::chrono::milliseconds delay = kOpenProjectDelay);

// Waits up to limit for the opening tasks started so far; false when some still run. The
// helper calls it before exiting, so a document asked for just before the exit is still opened.
bool waitForAbletonProjectOpens(std::chrono::milliseconds limit);

}  // namespace tamsel
