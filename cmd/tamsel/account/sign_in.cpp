#include "cmd/tamsel/account/sign_in.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/display_file.h"
#include "cmd/tamsel/account/secrets.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/platform/opener.h"

namespace tamsel {

namespace {

constexpr auto kSessionLifetime = std::chrono::seconds(900);

struct SessionTable {
  std::mutex mu;
  std::map<std::string, accountLoginSession> byState;
  // The sign-in whose page the browser is sent through (empty: none of this run's). Its address
  // holds the sign-in's state and the device key: the page goes when that sign-in ends.
  std::string pageOwner;
  std::condition_variable pageEnded;
};

// Never destroyed: the browser task may still complete a session while the process ends.
SessionTable& table() {
  static SessionTable* t = new SessionTable;
  return *t;
}

bool expired(const accountLoginSession& s, base::TimePoint now) { return now - s.createdAt > kSessionLifetime; }

// Under the table's mutex: removes the page when the given sign-in wrote it.
void removePageLocked(SessionTable& t, const std::string& state) {
  if (t.pageOwner.empty() || t.pageOwner != state) return;
  platform::removePrivateURLPage();
  t.pageOwner.clear();
  t.pageEnded.notify_all();
}

// Under the table's mutex.
void sweepLocked(SessionTable& t) {
  base::TimePoint now = accountClock().now();
  std::erase_if(t.byState, [&](const auto& entry) {
    if (!expired(entry.second, now)) return false;
    removePageLocked(t, entry.first);
    return true;
  });
}

// Sends the browser to the sign-in page through a page only this user can read, then keeps that
// page until the sign-in ends: the browser may read it well after the opener returned (an open
// browser is only asked to show it), so the callback is the first sure sign it was read. One that
// nobody finishes ends with its lifetime, whether or not the table is used again.
base::Error openSignInPage(const std::string& state, const std::string& url) {
  SessionTable& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byState.find(state);
    if (it == t.byState.end() || it->second.answered) return {};  // ended before the browser was asked
    t.pageOwner = state;
  }
  base::Error err = platform::systemOpener().openPrivateURL(url);
  std::unique_lock<std::mutex> lock(t.mu);
  // Ended while the page was being written: no later end would remove it.
  if (t.pageOwner.empty()) platform::removePrivateURLPage();
  if (err) {
    removePageLocked(t, state);  // the producer is given the address itself instead
    return err;
  }
  t.pageEnded.wait_for(lock, kSessionLifetime, [&] { return t.pageOwner != state; });
  removePageLocked(t, state);
  return {};
}

// The DAW the producer returns to: the asking window's, else (a sign-in this run does not know)
// none by name.
std::string dawToReturnTo(const std::string& daw) {
  if (daw == "ableton") return "Ableton";
  if (daw == "fl-studio") return "FL Studio";
  return "your DAW";
}
accountCallbackPage expiredPage(const std::string& daw) {
  return {"Connection expired", "Return to " + dawToReturnTo(daw) + " and start account connection again."};
}
accountCallbackPage failedPage(const std::string& daw) {
  return {"Connection failed", "Return to " + dawToReturnTo(daw) + " and try again."};
}

}  // namespace

void accountLoginSessions::start(const std::string& state, const std::string& verifier, const std::string& daw) {
  std::lock_guard<std::mutex> credentialLock(accountCredentialMu());
  SessionTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  sweepLocked(t);
  accountStatusResponse status = accountStatus(true, "connecting", "Waiting for browser sign-in.");
  status.loginId = state;
  t.byState[state] = {accountGeneration(), state, verifier, accountClock().now(), status, daw};
}

bool accountLoginSessions::get(const std::string& state, accountLoginSession& out) {
  SessionTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  sweepLocked(t);
  auto it = t.byState.find(state);
  if (it == t.byState.end()) return false;
  out = it->second;
  return true;
}

bool accountLoginSessions::claim(const std::string& state, accountLoginSession& out) {
  SessionTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  sweepLocked(t);
  auto it = t.byState.find(state);
  if (it == t.byState.end() || it->second.answered) return false;
  it->second.answered = true;
  // The browser came back: it has read the page.
  removePageLocked(t, state);
  out = it->second;
  return true;
}

void endAccountLoginPages() {
  SessionTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  platform::removePrivateURLPage();
  t.pageOwner.clear();
  t.pageEnded.notify_all();
}

namespace {

// An absent entry is ignored; its age is not checked.
void completeSession(const std::string& state, accountStatusResponse status, std::optional<uint64_t> generation) {
  SessionTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byState.find(state);
  if (it == t.byState.end()) return;
  status.loginId = state;
  it->second.status = std::move(status);
  if (generation) it->second.generation = *generation;
}

}  // namespace

void accountLoginSessions::complete(const std::string& state, accountStatusResponse status) {
  completeSession(state, std::move(status), std::nullopt);
}

void accountLoginSessions::completeConnection(const std::string& state, uint64_t generation,
                                              accountStatusResponse status) {
  completeSession(state, std::move(status), generation);
}

size_t accountLoginSessions::size() {
  SessionTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  sweepLocked(t);
  return t.byState.size();
}

std::string accountCallbackHost(const std::string& localAddress) {
  size_t colon = localAddress.rfind(':');
  std::string port = colon == std::string::npos ? "" : localAddress.substr(colon + 1);
  if (port.empty()) port = "47831";
  return "127.0.0.1:" + port;
}

accountLoginStart startAccountLogin(const std::string& localAddress, const std::string& daw) {
  accountLoginStart out;
  auto state = randomSecret("plm_state");
  auto verifier = state.ok() ? randomSecret("plm_verifier") : state;
  if (!state.ok() || !verifier.ok()) {
    out.error = (!state.ok() ? state.error() : verifier.error()).message();
    return out;
  }
  std::string callback = "http://" + accountCallbackHost(localAddress) + "/account/login/callback";
  auto page = pluginConnectURL(callback, *state, *verifier);
  if (!page.ok()) {
    out.error = page.error().message();
    return out;
  }
  accountLoginSessions::start(*state, *verifier, daw);
  std::thread([state = *state, url = *page] {
    if (base::Error err = openSignInPage(state, url)) {
      accountStatusResponse failed =
          accountStatus(false, "error", "Open this URL to connect Pelmo: " + url, "browser_open_failed");
      failed.browserUrl = url;
      accountLoginSessions::complete(state, failed);
    }
  }).detach();
  out.ok = true;
  out.reply = accountStatus(true, "connecting", "Finish signing in through the browser.");
  out.reply.loginId = *state;
  out.reply.browserUrl = *page;
  return out;
}

accountStatusResponse pollAccountLogin(const store::Context& context, const std::string& state) {
  accountLoginSession session;
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(accountCredentialMu());
    current = accountLoginSessions::get(state, session) && session.generation == accountGeneration();
  }
  if (current && session.status.state != "connected") return session.status;
  accountStatusResponse status = currentAccountStatus(context);
  if (current) status.loginId = state;
  return status;
}

accountCallbackPage finishAccountLogin(const store::Context& context, const std::string& state,
                                       const std::string& code, const std::string& error) {
  if (state.empty()) return {"Connection failed", "The sign-in response was missing state."};
  accountLoginSession session;
  if (!accountLoginSessions::claim(state, session)) return expiredPage({});
  if (!error.empty()) {
    accountLoginSessions::complete(state, accountStatus(false, "error", humanizeAccountError(error), error));
    return failedPage(session.daw);
  }
  if (code.empty()) {
    accountLoginSessions::complete(state, accountStatus(false, "error", "The sign-in response was missing an authorization code.",
                                                        "missing_authorization_code"));
    return {"Connection failed", "The sign-in response was missing an authorization code."};
  }
  // The exchange talks to the service: no account lock is held across it.
  auto [reply, err] = postPluginToken(context, authorizationCodeTokenRequest(code, session.verifier));
  if (err) {
    accountLoginSessions::complete(state, accountStatus(false, "auth_expired", err.message(), "token_exchange_failed"));
    return failedPage(session.daw);
  }
  accountCredential credential = credentialFromTokenResponse(reply);

  std::lock_guard<std::mutex> lock(accountCredentialMu());
  if (session.generation != accountGeneration()) {
    accountLoginSessions::complete(state, accountStatus(false, "signed_out", "This sign-in was superseded. Start sign-in again."));
    return expiredPage(session.daw);
  }
  if (base::Error saveErr = currentCredentialStore().Save(credential)) {
    accountLoginSessions::complete(state, accountStatus(false, "error", saveErr.message(), "credential_store_failed"));
    return {"Connection failed", "Pelmo could not save the account connection in Keychain."};
  }
  uint64_t generation = ++accountGeneration();
  writeAccountDisplay("remembered", credential.account);
  accountStatusResponse status = accountStatus(true, "connected", "Account connected.");
  status.account = credential.account;
  status.device = credential.device;
  accountStatusCache::set(credential.accessToken, status);
  accountLoginSessions::completeConnection(state, generation, status);
  return {"Pelmo is connected", "Return to " + dawToReturnTo(session.daw) + " to keep working."};
}

}  // namespace tamsel
