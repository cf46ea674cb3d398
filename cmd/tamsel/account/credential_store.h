// Where the signed-in account's credential and this installation's identity are kept: two
// generic passwords in the user's keychain ("Pelmo Helper Account"/"default" and "Pelmo Helper
// Device"/"installation"). The rest of the helper reaches them only through these interfaces,
// each held in one replaceable process-wide slot.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tamsel/account/account_records.h"
#include "internal/base/error.h"

namespace tamsel {

// No credential is stored: no account is signed in on this computer.
inline constexpr base::ErrorKind kAccountCredentialsNotFound{"account credentials not found"};
base::Error errAccountCredentialsNotFound();

class credentialStore {
 public:
  virtual ~credentialStore() = default;
  // A missing item is success.
  virtual base::Error Delete() = 0;
  // kAccountCredentialsNotFound when no credential is stored.
  virtual base::Result<accountCredential> Load() = 0;
  virtual base::Error Save(const accountCredential& credential) = 0;
};

class deviceIdentityStore {
 public:
  virtual ~deviceIdentityStore() = default;
  // The installation's identity, made and stored on first use.
  virtual base::Result<std::string> LoadOrCreate() = 0;
};

class keychainCredentialStore final : public credentialStore {
 public:
  keychainCredentialStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  base::Error Delete() override;
  base::Result<accountCredential> Load() override;
  base::Error Save(const accountCredential& credential) override;

 private:
  std::string service_;
  std::string account_;
};

class keychainDeviceIdentityStore final : public deviceIdentityStore {
 public:
  keychainDeviceIdentityStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  base::Result<std::string> LoadOrCreate() override;

 private:
  std::string service_;
  std::string account_;
};

// The stored value: JSON, or the hexadecimal digits of JSON as the keychain may print it.
base::Result<accountCredential> decodeKeychainCredential(std::string_view output);

// The stores of this process.
credentialStore& currentCredentialStore();
deviceIdentityStore& currentDeviceIdentityStore();

// Replace the process's stores while the object lives. For tests only.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(credentialStore& store);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  credentialStore* previous_;
};

class ScopedDeviceIdentityStore {
 public:
  explicit ScopedDeviceIdentityStore(deviceIdentityStore& store);
  ~ScopedDeviceIdentityStore();
  ScopedDeviceIdentityStore(const ScopedDeviceIdentityStore&) = delete;
  ScopedDeviceIdentityStore& operator=(const ScopedDeviceIdentityStore&) = delete;

 private:
  deviceIdentityStore* previous_;
};

}  // namespace tamsel
