#include "cmd/tamsel/account/account_status.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <sstream>
#include <thread>

#include "cmd/tamsel/account/display_file.h"
#include "cmd/tamsel/account/keychain_tool.h"
#include "cmd/tamsel/account/service_failure.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

std::atomic<const base::Clock*>& clockSlot() {
  static std::atomic<const base::Clock*> slot{&base::systemClock()};
  return slot;
}

struct StatusCacheState {
  std::mutex mu;
  std::string key;
  accountStatusResponse status;
  base::TimePoint expiry;
};
StatusCacheState& statusCache() {
  static StatusCacheState cache;
  return cache;
}

accountStatusResponse localOnly() { return accountStatus(true, "local_only", "Local snapshots only."); }

accountStatusResponse withCredential(accountStatusResponse status, const accountCredential& credential) {
  status.account = credential.account;
  status.device = credential.device;
  return status;
}

}  // namespace

std::mutex& accountStatusMu() {
  static std::mutex mu;
  return mu;
}
std::mutex& accountCredentialMu() {
  static std::mutex mu;
  return mu;
}
uint64_t& accountGeneration() {
  static uint64_t generation = 0;
  return generation;
}

const base::Clock& accountClock() { return *clockSlot().load(); }
ScopedAccountClock::ScopedAccountClock(const base::Clock& clock) : previous_(clockSlot().exchange(&clock)) {}
ScopedAccountClock::~ScopedAccountClock() { clockSlot().store(previous_); }

bool accountStatusCache::get(const std::string& key, accountStatusResponse& out) {
  StatusCacheState& c = statusCache();
  std::lock_guard<std::mutex> lock(c.mu);
  if (key.empty() || key != c.key || accountClock().now() > c.expiry) return false;
  out = c.status;
  return true;
}
void accountStatusCache::set(const std::string& key, const accountStatusResponse& status) {
  StatusCacheState& c = statusCache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.key = key;
  c.status = status;
  c.expiry = accountClock().now() + std::chrono::seconds(15);
}
void accountStatusCache::clear() {
  StatusCacheState& c = statusCache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.key.clear();
  c.status = {};
  c.expiry = {};
}

rememberedAccountCredentialRecord& rememberedAccountCredential() {
  static rememberedAccountCredentialRecord record;
  return record;
}

accountStatusResponse accountStatus(bool ok, std::string state, std::string message, std::string errorCode) {
  accountStatusResponse s;
  s.ok = ok;
  s.state = std::move(state);
  s.message = std::move(message);
  s.errorCode = std::move(errorCode);
  return s;
}

void seedAccountDisplayLocked(const base::Error& loadError, const accountCredential& credential) {
  if (loadError) {
    if (loadError.is(kAccountCredentialsNotFound)) writeAccountDisplay("local_only");
    return;
  }
  int64_t now = unixMillis(accountClock().now());
  if (credential.refreshToken.empty() || (credential.refreshTokenExpiresAt > 0 && credential.refreshTokenExpiresAt <= now)) {
    writeAccountDisplay("auth_expired");
    return;
  }
  auto display = readAccountDisplay();
  if (display.ok() && display->state != "remembered") return;
  if (!display.ok()) {
    // A file of another service origin is left to that origin.
    auto bytes = readAccountDisplayBytes();
    if (bytes.ok()) {
      auto value = base::json::parse(*bytes);
      std::string appUrl;
      if (value.ok() && value->is_object()) base::json::readField(*value, "appUrl", appUrl);
      if (!appUrl.empty() && appUrl != pelmoAppOrigin()) return;
    }
  }
  writeAccountDisplay("remembered", credential.account);
}

void seedAccountDisplay() {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  auto loaded = currentCredentialStore().Load();
  seedAccountDisplayLocked(loaded.error(), loaded.ok() ? *loaded : accountCredential{});
}

namespace {

// What the keychain last answered. Reading it runs the system's tool, a process for every account
// poll of every open window. This helper writes the credential itself, and every write raises the
// generation or leaves the credential remembered, so an answer holds for its generation, store and
// tool; it is read again after a minute, for a change made outside the helper.
struct KeychainReadMemo {
  bool valid = false;
  uint64_t generation = 0;
  const credentialStore* store = nullptr;
  uint64_t toolRevision = 0;
  base::TimePoint readAt;
  bool found = false;
};
KeychainReadMemo& keychainReadMemo() {
  static KeychainReadMemo memo;
  return memo;
}
constexpr auto kKeychainRereadAfter = std::chrono::seconds(60);

// The caller holds accountCredentialMu.
loadedAccount loadAccountLocked(bool reuseKeychainRead) {
  credentialStore& store = currentCredentialStore();
  const base::TimePoint now = accountClock().now();
  const uint64_t toolRevision = keychainToolRevision();
  KeychainReadMemo& memo = keychainReadMemo();
  const rememberedAccountCredentialRecord& remembered = rememberedAccountCredential();
  const bool memoCurrent = reuseKeychainRead && memo.valid && memo.generation == accountGeneration() &&
                           memo.store == &store && memo.toolRevision == toolRevision && now >= memo.readAt &&
                           now - memo.readAt < kKeychainRereadAfter;
  loadedAccount out;
  out.generation = accountGeneration();
  if (memoCurrent && !memo.found) {
    out.error = errAccountCredentialsNotFound();
  } else if (memoCurrent && remembered.valid && remembered.generation == accountGeneration() &&
             remembered.store == &store) {
    out.credential = remembered.credential;
  } else {
    auto loaded = store.Load();
    if (loaded.ok()) out.credential = *loaded;
    out.error = loaded.error();
    // A failing keychain is asked again at the next poll.
    const bool answered = !out.error || out.error.is(kAccountCredentialsNotFound);
    memo = {answered, out.generation, &store, toolRevision, now, !out.error};
  }
  seedAccountDisplayLocked(out.error, out.credential);
  if (!out.error) rememberedAccountCredential() = {true, accountGeneration(), &store, out.credential};
  return out;
}

}  // namespace

loadedAccount loadAccountForRequest() {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  return loadAccountLocked(false);
}

loadedAccount loadAccountForStatusPoll() {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  return loadAccountLocked(true);
}

namespace {

// The caller holds accountCredentialMu.
base::Error keepAccountLocked(uint64_t generation, const accountCredential& credential,
                              const accountStatusResponse& status, bool write) {
  if (generation != accountGeneration()) return base::Error::New("account changed while request was running");
  credentialStore& store = currentCredentialStore();
  if (write) {
    if (base::Error err = store.Save(credential)) return err;
  }
  rememberedAccountCredential() = {true, accountGeneration(), &store, credential};
  accountStatusCache::set(credential.accessToken, status);
  return {};
}

}  // namespace

base::Error saveAccountForRequest(uint64_t generation, const accountCredential& credential,
                                  const accountStatusResponse& status) {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  return keepAccountLocked(generation, credential, status, true);
}

base::Error rememberAccountForRequest(uint64_t generation, const accountCredential& credential,
                                      const accountStatusResponse& status) {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  return keepAccountLocked(generation, credential, status, false);
}

void finishAccountRequest(uint64_t generation, accountStatusResponse& result) {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  auto definiteDisplayState = [](accountStatusResponse& r) {
    auto display = readAccountDisplay();
    if (display.ok() && display->state != "remembered") {
      r.state = display->state;
      r.account = {};
      r.device = {};
    }
  };
  if (generation == accountGeneration()) {
    // While the service cannot be reached, a definite state recorded earlier wins over "offline".
    if (result.state == "offline") definiteDisplayState(result);
    const std::string& s = result.state;
    if (s == "revoked" || s == "local_only" || s == "signed_out" || s == "auth_expired") {
      accountStatusCache::clear();
      writeAccountDisplay(s);
    } else if (s == "connected") {
      writeAccountDisplay("remembered", result.account);
    }
    return;
  }
  auto loaded = currentCredentialStore().Load();
  if (!loaded.ok()) {
    result = accountStatus(true, "local_only", "Account changed. Refresh account status.");
    return;
  }
  accountStatusResponse cached;
  if (accountStatusCache::get(loaded->accessToken, cached)) {
    result = cached;
    return;
  }
  result = accountStatus(false, "offline", "Account changed. Refresh account status.");
  result.account = loaded->account;
  definiteDisplayState(result);
}

int64_t localTokenExpiry(base::TimePoint now, int64_t fallback, std::optional<int64_t> relativeSeconds) {
  if (relativeSeconds && *relativeSeconds >= 0) return unixMillis(now) + *relativeSeconds * 1000;
  return fallback;
}

accountCredential credentialFromTokenResponse(const accountTokenResponse& reply) {
  base::TimePoint now = accountClock().now();
  accountCredential c;
  c.accessToken = reply.accessToken;
  c.refreshToken = reply.refreshToken;
  c.accessTokenExpiresAt = localTokenExpiry(now, reply.accessTokenExpiresAt, reply.expiresIn);
  c.refreshTokenExpiresAt = localTokenExpiry(now, reply.refreshTokenExpiresAt, reply.refreshExpiresIn);
  c.account = reply.account;
  c.device = reply.device;
  c.device.accessTokenExpiresAt = c.accessTokenExpiresAt;
  c.device.refreshTokenExpiresAt = c.refreshTokenExpiresAt;
  c.updatedAt = unixMillis(now);
  return c;
}

base::Result<accountCredential> refreshAccountCredential(const store::Context& context,
                                                         const std::string& refreshToken) {
  auto [reply, err] = postPluginToken(context, refreshTokenRequest(refreshToken));
  if (err) return err;
  return credentialFromTokenResponse(reply);
}

std::pair<accountStatusResponse, base::Error> renewAccountLocked(const store::Context& context) {
  loadedAccount loaded = loadAccountForRequest();
  auto finish = [&](accountStatusResponse status, base::Error err) {
    finishAccountRequest(loaded.generation, status);
    return std::pair{std::move(status), std::move(err)};
  };
  if (loaded.error.is(kAccountCredentialsNotFound)) return finish(localOnly(), loaded.error);
  if (loaded.error) return finish(accountStatus(false, "error", loaded.error.message(), "credential_load_failed"), loaded.error);
  const accountCredential& old = loaded.credential;
  if (old.refreshToken.empty()) {
    return finish(accountStatus(false, "auth_expired", "Account connection expired."),
                  base::Error::New("account connection expired", &kTokenRejectedExpired));
  }
  auto renewed = refreshAccountCredential(context, old.refreshToken);
  if (!renewed.ok()) {
    std::string state = tokenRejectionState(renewed.error());
    // A refused token keeps the service's words; a service out of reach or failing reads as such.
    const std::string message = state.empty() ? accountOfflineSentence(renewed.error()) : renewed.error().message();
    if (state.empty()) state = "offline";
    return finish(withCredential(accountStatus(false, state, message, "refresh_failed"), old), renewed.error());
  }
  accountStatusResponse status = withCredential(accountStatus(true, "connected", "Account connected."), *renewed);
  if (base::Error err = saveAccountForRequest(loaded.generation, *renewed, status)) {
    return finish(accountStatus(false, "error", err.message(), "credential_store_failed"), err);
  }
  return finish(status, {});
}

accountStatusResponse refreshAccountStatus(const store::Context& context) {
  std::lock_guard<std::mutex> lock(accountStatusMu());
  return renewAccountLocked(context).first;
}

namespace {

// One check of the account status, with the failure behind an offline or expired answer.
accountStatusOutcome checkAccountStatus(const store::Context& context, bool poll) {
  std::unique_lock<std::mutex> lock(accountStatusMu());
  loadedAccount loaded = poll ? loadAccountForStatusPoll() : loadAccountForRequest();
  auto finish = [&](accountStatusResponse status, base::Error cause = {}) {
    finishAccountRequest(loaded.generation, status);
    return accountStatusOutcome{std::move(status), std::move(cause)};
  };
  // A renewal finishes its own result under its own load.
  auto renew = [&] {
    auto [status, err] = renewAccountLocked(context);
    return accountStatusOutcome{std::move(status), std::move(err)};
  };
  if (loaded.error.is(kAccountCredentialsNotFound)) return finish(localOnly());
  if (loaded.error) return finish(accountStatus(false, "error", loaded.error.message(), "credential_load_failed"));
  accountCredential credential = loaded.credential;
  accountStatusResponse cached;
  if (accountStatusCache::get(credential.accessToken, cached)) return finish(cached);
  if (credential.refreshToken.empty()) return finish(accountStatus(false, "auth_expired", "Account connection expired."));
  if (credential.accessToken.empty()) return renew();
  base::TimePoint expiry = credential.accessTokenExpiresAt > 0
                               ? base::TimePoint(std::chrono::milliseconds(credential.accessTokenExpiresAt))
                               : base::TimePoint::min();
  if (expiry < accountClock().now() + std::chrono::seconds(30)) return renew();

  auto [reply, call] = fetchPluginAccountStatus(context, credential.accessToken);
  if (call.error) {
    if (reply.state == "auth_expired") return renew();
    if (reply.state == "revoked" || reply.state == "signed_out") {
      reply.account = credential.account;
      if (reply.device.id.empty()) reply.device = credential.device;
      return finish(reply);
    }
    return finish(withCredential(accountStatus(false, "offline", accountOfflineSentence(call.error)), credential),
                  call.error);
  }
  if (reply.state == "auth_expired") return renew();
  if (reply.state == "connected") {
    credential.account = reply.account;
    int64_t accessExpiry = credential.accessTokenExpiresAt;
    int64_t refreshExpiry = credential.refreshTokenExpiresAt;
    credential.device = reply.device;
    credential.device.accessTokenExpiresAt = accessExpiry;
    credential.device.refreshTokenExpiresAt = refreshExpiry;
    if (credential == loaded.credential) {
      // The profile is as stored: writing it again would only move its time of change, at the
      // cost of a keychain tool run (and the keyring's traffic) every time the status cache runs
      // out while a window is open.
      rememberAccountForRequest(loaded.generation, credential, reply);
    } else {
      credential.updatedAt = unixMillis(accountClock().now());
      saveAccountForRequest(loaded.generation, credential, reply);
    }
  }
  return finish(reply);
}

// The window gives up on a status poll after 5 s and then shows its own "no answer" instead of
// ours. A poll the check has not answered within this time answers the time-out's sentence
// itself, with room left for the reply on a loaded machine; the check goes on and its answer
// serves the next poll. On the account clock, which tests move.
constexpr std::chrono::seconds kStatusPollAnswersWithin{3};

// The check under way, which every caller that arrives meanwhile joins, for one generation.
struct accountStatusFlight {
  uint64_t generation = 0;
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  accountStatusOutcome outcome;
};
std::mutex& accountStatusFlightMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<accountStatusFlight>& accountStatusFlightNow() {
  static std::shared_ptr<accountStatusFlight> flight;
  return flight;
}
std::atomic<int> accountStatusJoined{0};

std::optional<accountCredential> rememberedCredentialOf(uint64_t generation) {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  const rememberedAccountCredentialRecord& remembered = rememberedAccountCredential();
  if (!remembered.valid || remembered.generation != generation) return std::nullopt;
  return remembered.credential;
}

}  // namespace

accountStatusOutcome currentAccountStatusWithCause(const store::Context& context, bool poll) {
  const base::TimePoint arrived = accountClock().now();
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(accountCredentialMu());
    generation = accountGeneration();
  }
  std::shared_ptr<accountStatusFlight> flight;
  bool joined = false;
  {
    std::lock_guard<std::mutex> lock(accountStatusFlightMu());
    std::shared_ptr<accountStatusFlight>& now = accountStatusFlightNow();
    if (now && now->generation == generation) {
      flight = now;
      joined = true;
      ++accountStatusJoined;
    } else {
      flight = now = std::make_shared<accountStatusFlight>();
      flight->generation = generation;
      // The check is every caller's that joins it: it runs on its own, so a request that stops
      // waiting (the window gave up, a route's own time ran out) does not end it for the others,
      // and its answer is cached for the next poll. The account client's time limit bounds it.
      std::thread([flight, poll] {
        accountStatusOutcome outcome = checkAccountStatus(store::Context(), poll);
        {
          std::lock_guard<std::mutex> lock(accountStatusFlightMu());
          if (accountStatusFlightNow() == flight) accountStatusFlightNow().reset();
        }
        std::lock_guard<std::mutex> lock(flight->mu);
        flight->outcome = std::move(outcome);
        flight->done = true;
        flight->finished.notify_all();
      }).detach();
    }
  }
  // The window polls every few seconds: behind a slow service, each poll takes the answer of the
  // check under way instead of queueing a check of its own behind it.
  struct joinedWait {
    bool joined;
    ~joinedWait() {
      if (joined) --accountStatusJoined;
    }
  } counted{joined};
  std::unique_lock<std::mutex> lock(flight->mu);
  while (!flight->done) {
    base::Error err = context.err();
    if (!err && poll && accountClock().now() - arrived >= kStatusPollAnswersWithin) {
      err = base::Error::New("the account status check is still under way", &store::kDeadlineExceeded);
    }
    if (err) {
      lock.unlock();
      // The account stays shown and nothing asks to sign in: only the service is late.
      accountStatusResponse waited = accountStatus(false, "offline", accountTimedOutSentence());
      if (std::optional<accountCredential> credential = rememberedCredentialOf(generation)) {
        waited = withCredential(std::move(waited), *credential);
      }
      return {std::move(waited), err};
    }
    flight->finished.wait_for(lock, std::chrono::milliseconds(50));
  }
  return flight->outcome;
}

accountStatusResponse currentAccountStatus(const store::Context& context, bool poll) {
  return currentAccountStatusWithCause(context, poll).status;
}

int accountStatusCallersWaiting() { return accountStatusJoined.load(); }

accountStatusResponse signOutAccount(const store::Context& context) {
  std::string accessToken;
  {
    std::lock_guard<std::mutex> lock(accountCredentialMu());
    credentialStore& store = currentCredentialStore();
    auto loaded = store.Load();
    if (base::Error err = store.Delete()) return accountStatus(false, "error", err.message(), "credential_delete_failed");
    ++accountGeneration();
    accountStatusCache::clear();
    writeAccountDisplay("signed_out");
    if (loaded.ok()) accessToken = loaded->accessToken;
  }
  // The producer is signed out here once the credential is gone: the answer does not wait for
  // the service, which is told afterwards (a silent one would hold the answer for the client's
  // 15 s, past the window's wait, and a sign-out that worked would be shown as failed). The
  // request may end meanwhile: the notice does not take its context.
  (void)context;
  if (!accessToken.empty()) {
    std::thread([accessToken] { (void)postPluginSignOut(store::Context(), accessToken); }).detach();
  }
  return accountStatus(true, "signed_out", "Signed out of Pelmo.");
}

std::string humanizeAccountError(std::string_view text) {
  std::string trimmed(base::trimSpace(text));
  if (trimmed.empty()) return "Connection failed";
  if (trimmed == "access_denied") return "Access denied";
  if (trimmed == "invalid_request") return "Invalid request";
  if (trimmed == "connection_failed") return "Connection failed";
  if (trimmed.find('_') == std::string::npos) return trimmed;
  for (char& c : trimmed) {
    if (c == '_') c = ' ';
  }
  std::istringstream words(trimmed);
  std::string word;
  std::string out;
  while (words >> word) out += (out.empty() ? "" : " ") + word;
  if (out.empty()) return "Connection failed";
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

}  // namespace tamsel
