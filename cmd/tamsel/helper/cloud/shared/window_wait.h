// How long the window waits for the quick cloud routes before it gives up on them. A route whose
// service stalls answers before that, with the time-out's sentence, so that the window shows the
// helper's words instead of its own "no answer"; the transfers (sync, pull, open, publish) run
// longer than any one request and are followed through status.
#pragma once

#include <chrono>

#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

inline constexpr std::chrono::seconds kWindowWaitsForCloudStatus{15};
inline constexpr std::chrono::seconds kWindowWaitsForProjectList{10};
inline constexpr std::chrono::seconds kWindowWaitsForProjectChange{30};  // create, link

// Ends the request's context a little before the window stops waiting (its own context still
// ends it sooner when the window goes away).
inline void answerWithinWindowWait(HelperRequest& request, std::chrono::seconds windowWait) {
  constexpr std::chrono::seconds kMargin{3};
  request.context = store::Context::WithDeadline(request.context, std::chrono::steady_clock::now() + windowWait - kMargin);
}

}  // namespace tamsel
