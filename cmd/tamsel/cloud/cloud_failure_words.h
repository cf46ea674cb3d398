// What can go wrong between the helper and the cloud, in the producer's words: one table for
// every cloud route. A connection refused, reset or timed out, a reply Pelmo cannot read, and a
// refusal of the service that brings no sentence of its own each read as a sentence with what to
// do; libcurl's words, the service's address and the reply's bytes go only to the helper's log.
// The upload routes (sync, publish as alternate) tell the same kinds in their own upload words.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"

namespace tamsel {

// The text of every failure to read a cloud action's reply (kind kServiceReplyUnreadable); the
// reader's own words are in the failure it wraps and in the helper's log.
inline constexpr const char* kCloudReplyUnreadable =
    "Pelmo could not read the cloud's answer. Try again in a moment; if it keeps happening, update Pelmo.";

struct cloudFailureWords {
  const char* code;      // "connection_failed", "connection_timeout", "cloud_reply_unreadable"
  const char* sentence;  // message and hint, for any route
  int status;            // the helper's HTTP status for it
};

// The row of a failure of the connection (refused, reset, timed out, including the deadline of
// the operation; the cloud's actions, or the renewal of their token) or of a reply Pelmo could
// not read; none for any other failure.
std::optional<cloudFailureWords> cloudConnectionFailureWords(const base::Error& err);

// The HTTP status of a failed cloud action: its row's (504 for a time-out), else the cloud's 502.
int cloudActionFailureStatus(const base::Error& err);

// The failure with its row's sentence in front, its own text logged once; any other failure
// (a cancellation, a refusal, a local error) unchanged. The kinds of the chain stay visible.
base::Error inCloudFailureWords(const base::Error& err);

// The sentence of a refusal (status outside 2xx) that brought no sentence of the service's own:
// a server's or a proxy's page, an empty body, or only a code. Whether the request named a
// cloud project decides whether "not found" and "forbidden" are about that project.
std::string cloudRefusalSentence(int status, bool namesProject);

}  // namespace tamsel
