// The helper's account replies (status, sign-in start and poll, sign-out) read into the result
// record, and the wording of the account service's error codes. Pure functions for any thread.
#pragma once

#include "plugin/helper/HelperResult.h"

// `httpStatus` is 0 when nothing was received. A 2xx reply without "state" reads as local_only,
// any other reply without one as error.
CorvalenHelperResult parseAccountResponse(const juce::var& reply, int httpStatus);

// "access_denied" -> "Access denied", "token_exchange_failed" -> "Token exchange failed"; a text
// without "_" is only trimmed.
juce::String humanizeAccountMessage(const juce::String& text);
