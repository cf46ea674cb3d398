/*
 * Turns failed cloud requests into sentences for the user and into HTTP statuses. Errors of the
 * connection itself go through an ordered table, which the status lookup and the rewording both
 * consult, so the two agree on what an error is. Replies in which the cloud refused a request are
 * worded separately, from their status code alone.
 */
#include "cmd/tamsel/cloud/cloud_failure_words.h"

#include <cstdio>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_http.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/quote.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {
namespace {

// Pairs the words with the test that selects them. The tests are lambdas without captures, which
// is why a plain function pointer can hold them.
struct connectionRow {
  cloudFailureWords words;
  bool (*applies)(const base::Error& err);
};

// In order: a reply that came is judged before the connection it came on; a watchdog's or a
// deadline's end is a time-out before it is a failed connection.
const connectionRow kConnectionRows[] = {
    {{"cloud_reply_unreadable", kCloudReplyUnreadable, 502},
     [](const base::Error& err) { return err.is(kServiceReplyUnreadable); }},
    {{"connection_timeout", "The connection to the cloud timed out. Check your internet connection, then try again.",
      504},
     [](const base::Error& err) {
       return err.is(kCloudTransferIdleTimeout) || err.is(kHTTPTimeout) || err.is(store::kDeadlineExceeded);
     }},
    {{"connection_failed", "Pelmo couldn't connect to the cloud. Check your internet connection, then try again.",
      502},
     [](const base::Error& err) { return err.is(kCloudHTTPSendError) || err.is(kHTTPSendError); }},
};

}  // namespace

std::optional<cloudFailureWords> cloudConnectionFailureWords(const base::Error& err) {
  if (!err) return std::nullopt;
  // The first match wins: an error that is both kHTTPTimeout and kHTTPSendError gets the time-out
  // words and 504, not 502.
  for (const connectionRow& row : kConnectionRows) {
    if (row.applies(err)) return row.words;
  }
  // An error outside the table has no words here; callers choose their own fallback.
  return std::nullopt;
}

int cloudActionFailureStatus(const base::Error& err) {
  std::optional<cloudFailureWords> words = cloudConnectionFailureWords(err);
  // An error without a row also counts as 502.
  return words ? words->status : 502;
}

base::Error inCloudFailureWords(const base::Error& err) {
  std::optional<cloudFailureWords> words = cloudConnectionFailureWords(err);
  // An error that already carries the sentence goes back as it is, so a second pass neither logs
  // nor wraps it again.
  if (!words || err.message() == words->sentence) return err;
  // The sentence hides the original message, so that goes to stderr first, with control characters
  // escaped to keep them from acting on the terminal.
  std::fprintf(stderr, "cloud request failed (%s): %s\n", words->code, base::escapeControls(err.message()).c_str());
  return base::Error::Wrap(words->sentence, err);
}

// namesProject changes only the 403 and 404 sentences, where the project itself may be what was
// refused or not found.
std::string cloudRefusalSentence(int status, bool namesProject) {
  if (status == 401) return "Sign in to Pelmo again to use the cloud.";
  if (status == 403) {
    return namesProject ? "You do not have access to this cloud project."
                        : "The cloud refused this request for your account. Check that you're signed in to the right "
                          "account.";
  }
  if (status == 404) {
    return namesProject ? "This cloud project is no longer available to your account."
                        : "The cloud couldn't find what Pelmo asked for. Try again in a moment; if it keeps happening, "
                          "update Pelmo.";
  }
  if (status == 409) return "The cloud project changed meanwhile. Check its status, then try again.";
  if (status == 413) return "The cloud couldn't take this request because it's too large.";
  if (status == 429) return "The cloud is handling too many requests right now. Wait a minute, then try again.";
  // Reached after the exact codes: 503 ends here, while a status such as 400 falls through to the
  // general sentence.
  if (status >= 500) return "The cloud couldn't answer right now. Try again in a moment.";
  return "The cloud refused this request. Try again in a moment; if it keeps happening, update Pelmo.";
}

}  // namespace tamsel
