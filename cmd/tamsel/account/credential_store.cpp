/*
 * Keeps the account credential as JSON and the device identity as a bare string, each under its
 * service and account names in the keychain tool. Values read back are trimmed, and a credential
 * may also arrive as hexadecimal digits. When reading or removing, a missing item or keyring
 * counts as nothing stored; other tool failures become a sentence for the user wrapped around
 * their cause. Callers reach the stores through two process-wide pointers that can be swapped for
 * a time.
 */
#include "cmd/tamsel/account/credential_store.h"

#include <atomic>
#include <optional>

#include "cmd/tamsel/account/keychain_tool.h"
#include "cmd/tamsel/account/secrets.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

// The digits as bytes, or nothing when the text is not an even run of hexadecimal digits.
std::optional<std::string> hexDecode(std::string_view text) {
  // The loop reads digits in pairs, so an odd length would take it past the end. Empty text yields
  // an empty string, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

base::Error addSecret(const std::string& service, const std::string& account, std::string_view secret) {
  return keychainTool().add(service, account, secret);
}

// Nothing is stored where no keyring can be reached: the same as an item that is not there.
bool nothingStored(const base::Error& err) { return err.is(kKeychainItemNotFound) || err.is(kKeychainUnavailable); }

// The user reads one plain sentence; the tool's own words stay in the wrapped cause.
base::Error plainFailure(const std::string& what, const base::Error& cause) {
  if (cause.is(kKeychainUnavailable)) {
    return base::Error::Wrap("Pelmo could not " + what + ": this computer has no keyring service running.", cause);
  }
  return base::Error::Wrap("Pelmo could not " + what + ".", cause);
}

}  // namespace

base::Error errAccountCredentialsNotFound() {
  return base::Error::New(kAccountCredentialsNotFound.name, &kAccountCredentialsNotFound);
}

base::Result<accountCredential> decodeKeychainCredential(std::string_view output) {
  std::string text(base::trimSpace(output));
  // An opening '{' is no hexadecimal digit, so such text is JSON as it stands. Otherwise "7b7d"
  // becomes "{}": '7' and 'b' give 7 * 16 + 11 = 123, which is '{'. Text that is not hexadecimal
  // either reaches the parser unchanged, and the parser reports it.
  if (!text.empty() && text[0] != '{') {
    if (auto bytes = hexDecode(text)) text = std::move(*bytes);
  }
  auto parsed = base::json::unmarshal<accountCredential>(text);
  if (!parsed.ok()) return base::Error::WithPrefix("decode Keychain credential: ", parsed.error());
  return parsed;
}

base::Result<accountCredential> keychainCredentialStore::Load() {
  auto secret = keychainTool().find(service_, account_);
  if (!secret.ok()) {
    // Other failures, such as a locked keyring, stay errors, or a stored sign-in would pass for a
    // missing one.
    if (nothingStored(secret.error())) return errAccountCredentialsNotFound();
    return plainFailure(std::string("read your sign-in from ") + keychainPlace(), secret.error());
  }
  return decodeKeychainCredential(*secret);
}

base::Error keychainCredentialStore::Save(const accountCredential& credential) {
  auto json = base::json::marshal(credential);
  if (!json.ok()) return json.error();
  base::Error err = addSecret(service_, account_, *json);
  // The picture's URL is the one field that can be long and that the service sends again.
  if (err.is(kSecretTooLong) && !credential.account.avatarUrl.empty()) {
    // Shortening a copy leaves the caller's credential its URL. There is one retry, and err then
    // holds its outcome.
    accountCredential shorter = credential;
    shorter.account.avatarUrl.clear();
    json = base::json::marshal(shorter);
    if (!json.ok()) return json.error();
    err = addSecret(service_, account_, *json);
  }
  if (err) return plainFailure(std::string("save your sign-in in ") + keychainPlace(), err);
  return {};
}

base::Error keychainCredentialStore::Delete() {
  base::Error err = keychainTool().remove(service_, account_);
  if (!err || nothingStored(err)) return {};
  return plainFailure(std::string("remove your sign-in from ") + keychainPlace(), err);
}

base::Result<std::string> keychainDeviceIdentityStore::LoadOrCreate() {
  auto stored = keychainTool().find(service_, account_);
  if (stored.ok()) return std::string(base::trimSpace(*stored));
  // Making an identity after any other read failure could replace the one this installation
  // already has.
  if (!nothingStored(stored.error())) {
    return plainFailure(std::string("read this computer's identity from ") + keychainPlace(), stored.error());
  }
  auto identity = randomSecret("plm_device");
  if (!identity.ok()) return identity.error();
  if (base::Error err = addSecret(service_, account_, *identity)) {
    return plainFailure(std::string("save this computer's identity in ") + keychainPlace(), err);
  }
  return identity;
}

namespace {

// The slot points at the store without owning it; the atomic covers the pointer, not calls made on
// the store.
std::atomic<credentialStore*>& credentialSlot() {
  static keychainCredentialStore keychain("Pelmo Helper Account", "default");
  static std::atomic<credentialStore*> slot{&keychain};
  return slot;
}

std::atomic<deviceIdentityStore*>& deviceSlot() {
  static keychainDeviceIdentityStore keychain("Pelmo Helper Device", "installation");
  static std::atomic<deviceIdentityStore*> slot{&keychain};
  return slot;
}

}  // namespace

credentialStore& currentCredentialStore() { return *credentialSlot().load(); }
deviceIdentityStore& currentDeviceIdentityStore() { return *deviceSlot().load(); }

// Nested scopes must end in reverse order: the inner one puts back the outer one's store, then the
// outer one puts back what it found. The replacement must outlive its scope.
ScopedCredentialStore::ScopedCredentialStore(credentialStore& store) : previous_(credentialSlot().exchange(&store)) {}
ScopedCredentialStore::~ScopedCredentialStore() { credentialSlot().store(previous_); }

ScopedDeviceIdentityStore::ScopedDeviceIdentityStore(deviceIdentityStore& store)
    : previous_(deviceSlot().exchange(&store)) {}
ScopedDeviceIdentityStore::~ScopedDeviceIdentityStore() { deviceSlot().store(previous_); }

}  // namespace tamsel
