// The system's secret store, reached through its command-line tool by absolute path: macOS
// /usr/bin/security (the login keychain), Linux /usr/bin/secret-tool (the Secret Service).
// The credential and device identity stores are built on this seam; tests put a fake in the slot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tamsel {

// No item with that service and account.
inline constexpr base::ErrorKind kKeychainItemNotFound{"keychain item not found"};
// The secret store cannot be reached at all: no Secret Service on the session bus, no session bus,
// or no tool. Nothing can have been stored in it, and nothing can be stored.
inline constexpr base::ErrorKind kKeychainUnavailable{"the system keyring cannot be reached"};
// The secret does not fit the tool's input (security -i reads lines of at most 4000 bytes).
inline constexpr base::ErrorKind kSecretTooLong{"the secret is too long to pass to the security tool"};

class KeychainTool {
 public:
  virtual ~KeychainTool() = default;
  // The stored secret, trimmed of the tool's line end; kKeychainItemNotFound when there is none.
  // Other failures read "<run error>: <tool output>".
  virtual base::Result<std::string> find(const std::string& service, const std::string& account) = 0;
  // Adds the item or replaces its secret.
  virtual base::Error add(const std::string& service, const std::string& account, std::string_view secret) = 0;
  // Removes the item; kKeychainItemNotFound when there was none.
  virtual base::Error remove(const std::string& service, const std::string& account) = 0;
};

// The tool of this process.
KeychainTool& keychainTool();
// Rises whenever the process's tool is replaced: what was read through the old one is not known.
uint64_t keychainToolRevision();

// Replaces the process's keychain tool while the object lives. For tests only.
class ScopedKeychainTool {
 public:
  explicit ScopedKeychainTool(KeychainTool& tool);
  ~ScopedKeychainTool();
  ScopedKeychainTool(const ScopedKeychainTool&) = delete;
  ScopedKeychainTool& operator=(const ScopedKeychainTool&) = delete;

 private:
  KeychainTool* previous_;
};

// The input line of `security -i` that adds or updates a generic password, the secret given as
// hexadecimal so any bytes survive; fails for names the line cannot carry and with
// kSecretTooLong past 4000 bytes.
base::Result<std::string> securityAddCommandLine(std::string_view service, std::string_view account,
                                                 std::string_view secret);

// True when the tool's output reports a missing item.
bool keychainItemNotFound(std::string_view output);

// True when secret-tool's output says the Secret Service (or the session bus it is reached
// through) is not there, as on a desktop without a keyring or a session started without D-Bus.
bool keychainServiceUnavailable(std::string_view output);

// Where the secrets are kept, in the words of this platform's users ("the keychain").
const char* keychainPlace();

}  // namespace tamsel
