// Where the signed-in account's credential is kept. This build has no account sign-in yet, so
// the store answers "not found"; the seam lets tests (and the accounts code later) put a real
// store in its place.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace tamsel {

struct accountProfile {
  std::string clerkId;
  std::string username;
};

struct storedCredential {
  accountProfile profile;
};

inline constexpr base::ErrorKind kCredentialNotFound{"credential not found"};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual base::Result<storedCredential> Load() = 0;
};

// The credential store of this process.
CredentialStore& credentialStore();

// Replaces the process's credential store while the object lives. For tests only.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(CredentialStore& store);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  CredentialStore* previous_;
};

}  // namespace tamsel
