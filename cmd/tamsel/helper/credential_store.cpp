/*
 * Keeps the process's credential store in an atomic pointer, which starts at a store whose Load
 * fails with kCredentialNotFound.
 */
#include "cmd/tamsel/helper/credential_store.h"

#include <atomic>

namespace tamsel {

namespace {

class NoCredentialStore final : public CredentialStore {
 public:
  base::Result<storedCredential> Load() override {
    return base::Error::New("no account credential is stored", &kCredentialNotFound);
  }
};

std::atomic<CredentialStore*>& current() {
  static NoCredentialStore none;
  static std::atomic<CredentialStore*> store{&none};
  return store;
}

}  // namespace

CredentialStore& credentialStore() { return *current().load(); }

// Only the address is kept, so the given store must outlive this object.
ScopedCredentialStore::ScopedCredentialStore(CredentialStore& store) : previous_(current().exchange(&store)) {}

ScopedCredentialStore::~ScopedCredentialStore() { current().store(previous_); }

}  // namespace tamsel
