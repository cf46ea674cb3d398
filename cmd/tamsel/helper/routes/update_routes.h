// The update routes: the plug-in's update status and its install.
#pragma once

#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

void handleUpdateStatus(HelperRequest& request, HelperReply& reply);
void handleUpdateInstall(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
