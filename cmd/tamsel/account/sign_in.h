// Browser sign-in: the helper opens the service's sign-in page with a random state and a PKCE
// challenge; the browser comes back to the helper's loopback callback with a code, which the
// helper exchanges for tokens and stores. The plug-in polls by the state ("loginId").
// A sign-in lives 900 s; expired sessions are swept whenever the table is used, so abandoned
// sign-ins (and their verifiers) do not pile up in memory.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/tamsel/account/account_records.h"
#include "internal/base/clock.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

struct accountLoginSession {
  uint64_t generation = 0;
  std::string state;
  std::string verifier;
  base::TimePoint createdAt;
  accountStatusResponse status;
  std::string daw;  // the DAW of the window that asked ("ableton", "fl-studio"), for the browser's pages
  bool answered = false;  // the browser came back: no second callback is accepted
};

struct accountLoginSessions {
  static void start(const std::string& state, const std::string& verifier, const std::string& daw = {});
  static bool get(const std::string& state, accountLoginSession& out);
  // Like get, for the callback: true once per session, which is then marked answered, so a
  // replayed or second callback cannot finish the sign-in again (with another account's code).
  static bool claim(const std::string& state, accountLoginSession& out);
  static void complete(const std::string& state, accountStatusResponse status);
  static void completeConnection(const std::string& state, uint64_t generation, accountStatusResponse status);
  // Sessions in the table (expired ones are swept first).
  static size_t size();
};

// Removes the page the browser was sent through, whichever sign-in wrote it: every sign-in ends
// at a sign-out, and with the run (one killed left its page for the next run's start).
void endAccountLoginPages();

// "127.0.0.1:" + the port of the listener address the request came in on (47831 without one).
std::string accountCallbackHost(const std::string& localAddress);

struct accountLoginStart {
  bool ok = false;        // false: answer 500 with error
  std::string error;
  accountStatusResponse reply;
};
// Records the session and opens the page in the browser on a background task, through a page
// only this user can read: the address with its state never appears on a command line. daw is
// the asking window's DAW, which the pages the browser comes back to name.
accountLoginStart startAccountLogin(const std::string& localAddress, const std::string& daw = {});

// The session's status while it is current and not connected; else the current account status.
accountStatusResponse pollAccountLogin(const store::Context& context, const std::string& state);

struct accountCallbackPage {
  std::string title;
  std::string message;
};
accountCallbackPage finishAccountLogin(const store::Context& context, const std::string& state,
                                       const std::string& code, const std::string& error);

}  // namespace tamsel
