// Test-only: an account credential store held in memory, for tests that sign in to a fake service.
#pragma once

#include <mutex>
#include <optional>

#include "cmd/tamsel/account/credential_store.h"

namespace tamsel {

class MemoryCredentials final : public credentialStore {
 public:
  base::Error Delete() override {
    std::lock_guard<std::mutex> lock(mu);
    stored.reset();
    return {};
  }
  base::Result<accountCredential> Load() override {
    std::lock_guard<std::mutex> lock(mu);
    ++loads;
    if (!stored) return errAccountCredentialsNotFound();
    return *stored;
  }
  base::Error Save(const accountCredential& c) override {
    std::lock_guard<std::mutex> lock(mu);
    ++saves;
    stored = c;
    return {};
  }
  std::mutex mu;
  std::optional<accountCredential> stored;
  int loads = 0;
  int saves = 0;
};

}  // namespace tamsel
