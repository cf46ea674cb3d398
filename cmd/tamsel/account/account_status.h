// The account state of the helper: the two account locks, the account generation, the status
// cache, the remembered credential, and the status, renewal and sign-out flows.
//
// Lock order: accountStatusMu before accountCredentialMu; accountCredentialMu before the sign-in
// session table's mutex and the status cache's mutex. accountCredentialMu is held only around
// local work (keychain, display file, tables), never across a request to the web service.
// accountGeneration rises with every sign-in that stores a credential and every sign-out; work
// begun under an older generation is not saved and its result is replaced.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "cmd/tamsel/account/account_records.h"
#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/service_client.h"
#include "internal/base/clock.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

std::mutex& accountStatusMu();
std::mutex& accountCredentialMu();
// Read and raised under accountCredentialMu.
uint64_t& accountGeneration();

// The clock of the account flows (token expiry, the status cache, sign-in sessions).
const base::Clock& accountClock();
class ScopedAccountClock {
 public:
  explicit ScopedAccountClock(const base::Clock& clock);
  ~ScopedAccountClock();
  ScopedAccountClock(const ScopedAccountClock&) = delete;
  ScopedAccountClock& operator=(const ScopedAccountClock&) = delete;

 private:
  const base::Clock* previous_;
};

// One entry, 15 s, keyed by the access token the status belongs to.
struct accountStatusCache {
  static bool get(const std::string& key, accountStatusResponse& out);
  static void set(const std::string& key, const accountStatusResponse& status);
  static void clear();
};

// The credential last loaded or saved; valid for the generation and store it names.
struct rememberedAccountCredentialRecord {
  bool valid = false;
  uint64_t generation = 0;
  const credentialStore* store = nullptr;
  accountCredential credential;
};
rememberedAccountCredentialRecord& rememberedAccountCredential();

struct loadedAccount {
  accountCredential credential;
  uint64_t generation = 0;
  base::Error error;
};

void seedAccountDisplay();
void seedAccountDisplayLocked(const base::Error& loadError, const accountCredential& credential);
loadedAccount loadAccountForRequest();
// The same for the status poll: what the keychain answered last is reused for a minute while the
// account's generation, store and tool stay the same.
loadedAccount loadAccountForStatusPoll();
base::Error saveAccountForRequest(uint64_t generation, const accountCredential& credential,
                                  const accountStatusResponse& status);
// The same for a credential the store already holds: remembered and its status cached, not written.
base::Error rememberAccountForRequest(uint64_t generation, const accountCredential& credential,
                                      const accountStatusResponse& status);
void finishAccountRequest(uint64_t generation, accountStatusResponse& result);

// `poll`: the plug-in's status poll, which may reuse what the keychain answered last, and which
// answers "offline" (did not answer in time) when the check takes longer than the window waits. A
// caller that arrives while a check of the same account generation is under way takes that
// check's answer (its own context still ends its wait).
accountStatusResponse currentAccountStatus(const store::Context& context, bool poll = false);
// The same with the failure behind an answer that is not "connected" (the renewal's or the status
// request's), for callers that tell a network failure from a refused sign-in.
struct accountStatusOutcome {
  accountStatusResponse status;
  base::Error cause;
};
accountStatusOutcome currentAccountStatusWithCause(const store::Context& context, bool poll = false);
// How many callers wait for the answer of a check under way (for the log and tests).
int accountStatusCallersWaiting();
accountStatusResponse refreshAccountStatus(const store::Context& context);
// The caller holds accountStatusMu.
std::pair<accountStatusResponse, base::Error> renewAccountLocked(const store::Context& context);
base::Result<accountCredential> refreshAccountCredential(const store::Context& context,
                                                         const std::string& refreshToken);
// Deletes the credential locally and answers; the service is told afterwards, on a thread of its
// own (its outcome ignored).
accountStatusResponse signOutAccount(const store::Context& context);

accountCredential credentialFromTokenResponse(const accountTokenResponse& reply);
int64_t localTokenExpiry(base::TimePoint now, int64_t fallback, std::optional<int64_t> relativeSeconds);
// The browser's error code as a sentence: server_error reads "Server error".
std::string humanizeAccountError(std::string_view text);

accountStatusResponse accountStatus(bool ok, std::string state, std::string message, std::string errorCode = {});

}  // namespace tamsel
