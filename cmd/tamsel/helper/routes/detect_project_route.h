// GET /detect-project: the project folder in or below the roots given, or the one a handoff names.
#pragma once

#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

void handleDetectProject(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
