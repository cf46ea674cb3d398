// The route table of the helper API: every path it answers, matched exactly, with the one
// method its handler accepts. Each handler checks its method first (requireMethod).
#pragma once

#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

// The router: the handler of the request's exact path, else 404 "404 page not found" as plain
// text. Handlers run inside trackHelperWork, inside recoverHelperPanics.
HelperHandler newHelperMux();

// A handler that faults (throws, runs out of memory) is answered 500 "helper request failed"
// and reported on standard error with its method and path; the process keeps running.
HelperHandler recoverHelperPanics(HelperHandler next);

}  // namespace tamsel
