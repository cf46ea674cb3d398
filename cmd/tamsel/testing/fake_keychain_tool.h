// Test-only: an in-memory keychain with the macOS tool's input limit and injectable failures.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cmd/tamsel/account/keychain_tool.h"

namespace tamsel {

// Calls take the lock, then return the injected error, if set, before touching the items. An
// injected error stays in force until the test clears it.
class FakeKeychainTool final : public KeychainTool {
 public:
  base::Result<std::string> find(const std::string& service, const std::string& account) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++finds;
    if (findError) return findError;
    auto it = items_.find({service, account});
    // The sentinel passed along marks a missing item, as distinct from an injected failure.
    if (it == items_.end()) return base::Error::New("The specified item could not be found in the keychain.", &kKeychainItemNotFound);
    return it->second;
  }
  base::Error add(const std::string& service, const std::string& account, std::string_view secret) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++adds;
    if (addError) return addError;
    // The command line is built only for its error: a secret it refuses is never stored, and the
    // line itself is discarded.
    auto line = securityAddCommandLine(service, account, secret);
    if (!line.ok()) return line.error();
    // Adding under an existing service and account replaces the secret.
    items_[{service, account}] = std::string(secret);
    return {};
  }
  base::Error remove(const std::string& service, const std::string& account) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (removeError) return removeError;
    if (items_.erase({service, account}) == 0) return base::Error::New("could not be found", &kKeychainItemNotFound);
    return {};
  }

  // Seeds an item directly, bypassing the input limit, addError and the adds count.
  void put(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard<std::mutex> lock(mu_);
    items_[{service, account}] = std::move(secret);
  }
  // Reads without counting a find or meeting findError.
  std::optional<std::string> get(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  base::Error findError;
  base::Error addError;
  base::Error removeError;
  int adds = 0;
  // Counts failed lookups too; being atomic, it can be read without the lock while other threads
  // search.
  std::atomic<int> finds{0};

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace tamsel
