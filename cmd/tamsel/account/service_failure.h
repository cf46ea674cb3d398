// What went wrong when the account service could not be used, in the producer's words. A
// connection refused or reset, a time limit, an error status or an answer Pelmo cannot read each
// read as a sentence; libcurl's words and the service's address go only to the helper's log.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace tamsel {

enum class accountServiceFailure {
  connection,  // no answer: refused, reset, no route
  timeout,     // no answer in time
  answer,      // an error status that is not a refusal of the token
  unreadable,  // an answer Pelmo cannot read (not JSON, too large)
};

accountServiceFailure classifyAccountServiceFailure(const base::Error& err);

// The message of an "offline" account status when the service did not answer in time.
std::string accountTimedOutSentence();

// The message of an "offline" account status for the failure; its own text is logged once.
std::string accountOfflineSentence(const base::Error& err);

}  // namespace tamsel
