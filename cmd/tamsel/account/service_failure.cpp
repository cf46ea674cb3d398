/*
 * Sorts a failed account call by the error kinds it carries and turns the result into a sentence
 * for the producer, while the error's own text goes to stderr.
 */
#include "cmd/tamsel/account/service_failure.h"

#include <cstdio>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/quote.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

std::string accountTimedOutSentence() {
  return "Pelmo account services did not answer in time. Check your internet connection, then try again.";
}

// The first matching kind wins, so the order of the tests decides for an error that carries
// several. A 500 reply carries kAccountHTTPError and gives answer; an error with none of these
// kinds counts as connection.
accountServiceFailure classifyAccountServiceFailure(const base::Error& err) {
  if (err.is(kServiceReplyUnreadable)) return accountServiceFailure::unreadable;
  if (err.is(kHTTPTimeout) || err.is(store::kDeadlineExceeded)) return accountServiceFailure::timeout;
  if (err.is(kAccountHTTPError)) return accountServiceFailure::answer;
  return accountServiceFailure::connection;
}

std::string accountOfflineSentence(const base::Error& err) {
  // The text can quote the service's reply, hence the escaping before it is logged.
  if (err) std::fprintf(stderr, "account service failed: %s\n", base::escapeControls(err.message()).c_str());
  switch (classifyAccountServiceFailure(err)) {
    case accountServiceFailure::timeout:
      return accountTimedOutSentence();
    case accountServiceFailure::answer:
      return "Pelmo account services couldn't answer right now. Try again in a moment.";
    case accountServiceFailure::unreadable:
      return "Pelmo account services answered, but Pelmo could not read the answer. Try again in a moment; if it "
             "keeps happening, update Pelmo.";
    // Without a default label, compilers that check enum switches can report a new cause that has
    // no sentence.
    case accountServiceFailure::connection:
      break;
  }
  return "Pelmo account services are unreachable.";
}

}  // namespace tamsel
