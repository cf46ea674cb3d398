// The work a helper run must not cut off, and /helper/shutdown, which ends the run unless such
// work is running.
#pragma once

#include <string>

#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

// Work requests (every POST but /helper/shutdown) keep the run from ending while they run.
bool isHelperWorkRequest(const HelperRequest& request);
HelperHandler trackHelperWork(HelperHandler next);
// Work requests running now, in the whole process.
int helperWorkCount();

// Why the run must not end now, or empty: a running in-place restore, upload, download or task.
std::string helperBusyMessage();

// POST /helper/shutdown: ends the run shortly after answering, unless work is running.
void handleHelperShutdown(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
