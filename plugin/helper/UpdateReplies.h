// The helper's update replies (GET /updates/status, POST /updates/install) read into the result
// record. A pure function for any thread.
#pragma once

#include "plugin/helper/HelperResult.h"

// `httpStatus` is 0 when nothing was received (the helper is still starting).
CorvalenHelperResult parseUpdateResponse(const juce::var& reply, int httpStatus);
