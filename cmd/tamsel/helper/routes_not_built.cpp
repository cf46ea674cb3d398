// Routes this build does not serve yet: each answers 501 after its method check. A route that
// gets its handler loses its line here (keep a blank line between lines, so that routes built
// at the same time do not touch neighbouring lines).
#include "cmd/tamsel/helper/routes.h"

namespace tamsel {

#define ROUTE_NOT_BUILT(handler, method) \
  void handler(HelperRequest& request, HelperReply& reply) { answerRouteNotBuilt(request, reply, method); }

ROUTE_NOT_BUILT(handleUpdateStatus, "GET")

ROUTE_NOT_BUILT(handleUpdateInstall, "POST")

#undef ROUTE_NOT_BUILT

}  // namespace tamsel
