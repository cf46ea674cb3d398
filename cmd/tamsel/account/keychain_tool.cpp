/*
 * Stores, looks up and deletes secrets by running the platform's command-line tool and turning its
 * exit status and printed words into error kinds. One of two tool classes is built in, and
 * current() holds a pointer to it that ScopedKeychainTool can swap. After a failed lookup or
 * removal the signs of a missing item are checked first, and what remains becomes a general
 * failure. On the secret-tool side that failure may also be marked as an unreachable keyring.
 */
#include "cmd/tamsel/account/keychain_tool.h"

#include <atomic>

#include "cmd/tamsel/platform/process.h"
#include "internal/base/quote.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

constexpr size_t kSecurityLineLimit = 4000;

base::Error toolFailure(const platform::ProcessOutcome& run) {
  return base::Error::Wrap(run.error.message() + ": " + std::string(base::trimSpace(run.output)), run.error);
}

// The message is the tool's own text, which is empty after a silent miss of secret-tool, so
// callers must test the kind and not the words.
base::Error notFound(std::string_view output) {
  return base::Error::New(std::string(base::trimSpace(output)), &kKeychainItemNotFound);
}

#ifdef __APPLE__

constexpr const char* kSecurity = "/usr/bin/security";

class SecurityTool final : public KeychainTool {
 public:
  base::Result<std::string> find(const std::string& service, const std::string& account) override {
    auto run = platform::runProgram(kSecurity, {"find-generic-password", "-s", service, "-a", account, "-w"});
    if (!run.error) return std::string(base::trimSpace(run.output));
    if (keychainItemNotFound(run.output)) return notFound(run.output);
    return toolFailure(run);
  }
  base::Error add(const std::string& service, const std::string& account, std::string_view secret) override {
    auto line = securityAddCommandLine(service, account, secret);
    if (!line.ok()) return line.error();
    // The command with the secret goes in on standard input, so the process list shows only -i.
    auto run = platform::runProgram(kSecurity, {"-i"}, *line);
    return run.error ? toolFailure(run) : base::Error{};
  }
  base::Error remove(const std::string& service, const std::string& account) override {
    auto run = platform::runProgram(kSecurity, {"delete-generic-password", "-s", service, "-a", account});
    if (!run.error) return {};
    if (keychainItemNotFound(run.output)) return notFound(run.output);
    return toolFailure(run);
  }
};

#else

constexpr const char* kSecretTool = "/usr/bin/secret-tool";

// secret-tool exits 1 without a word when nothing matches; a real failure (no Secret Service on
// the session bus, a locked collection) prints why.
bool silentMiss(const platform::ProcessOutcome& run) {
  return run.exitStatus == 1 && base::trimSpace(run.output).empty();
}

// A failure of the tool, marked unavailable when there is no keyring to talk to: the tool is
// not installed, or it says the Secret Service or the session bus is missing.
base::Error secretToolFailure(const platform::ProcessOutcome& run) {
  const bool unavailable = (run.exitStatus < 0 && run.error.is(base::kNotFound)) || keychainServiceUnavailable(run.output);
  auto failure = toolFailure(run);
  if (!unavailable) return failure;
  // Wrapping keeps the message and the cause and only adds the kind.
  return base::Error::Wrap(failure.message(), failure, &kKeychainUnavailable);
}

class SecretTool final : public KeychainTool {
 public:
  base::Result<std::string> find(const std::string& service, const std::string& account) override {
    auto run = platform::runProgram(kSecretTool, {"lookup", "service", service, "account", account});
    if (!run.error) return std::string(base::trimSpace(run.output));
    if (silentMiss(run) || keychainItemNotFound(run.output)) return notFound(run.output);
    return secretToolFailure(run);
  }
  base::Error add(const std::string& service, const std::string& account, std::string_view secret) override {
    // The secret goes on standard input, never on the command line where other users see it.
    auto run = platform::runProgram(
        kSecretTool, {"store", "--label=" + service, "service", service, "account", account}, secret);
    return run.error ? secretToolFailure(run) : base::Error{};
  }
  base::Error remove(const std::string& service, const std::string& account) override {
    auto run = platform::runProgram(kSecretTool, {"clear", "service", service, "account", account});
    if (!run.error) return {};
    if (silentMiss(run)) return notFound(run.output);
    return secretToolFailure(run);
  }
};

#endif

// Function-local statics, so the slot is ready at the first call, even one made while other
// globals are being constructed. It starts at the built-in tool.
std::atomic<KeychainTool*>& current() {
#ifdef __APPLE__
  static SecurityTool tool;
#else
  static SecretTool tool;
#endif
  static std::atomic<KeychainTool*> slot{&tool};
  return slot;
}

std::atomic<uint64_t>& toolRevision() {
  static std::atomic<uint64_t> revision{0};
  return revision;
}

}  // namespace

KeychainTool& keychainTool() { return *current().load(); }

uint64_t keychainToolRevision() { return toolRevision().load(); }

// Counts up on entry and again on exit, so a value read through the replacement is as stale
// afterwards as one read before it. Nested scopes must end in reverse order, since each puts back
// the pointer it found, and the given tool must outlive the scope.
ScopedKeychainTool::ScopedKeychainTool(KeychainTool& tool) : previous_(current().exchange(&tool)) { ++toolRevision(); }

ScopedKeychainTool::~ScopedKeychainTool() {
  current().store(previous_);
  ++toolRevision();
}

base::Result<std::string> securityAddCommandLine(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  // The names sit between double quotes on one line: a quote or backslash would change how the
  // line is split, and a line break would start another command.
  for (std::string_view name : {service, account}) {
    if (name.find_first_of("\"\\\r\n") != std::string_view::npos) {
      return base::Error::New("keychain name " + base::quote(name) + " cannot be passed to security");
    }
  }
  std::string line = "add-generic-password -s \"" + std::string(service) + "\" -a \"" + std::string(account) +
                     "\" -X " + base::hexEncode(secret) + " -U\n";
  // The line break counts too. Fixed text takes 40 bytes and each secret byte two hex digits: with
  // service "Pelmo Helper Account" (20) and account "default" (7), 1966 bytes of secret make 3999
  // and fit, 1967 make 4001 and fail.
  if (line.size() > kSecurityLineLimit) return base::Error::New(kSecretTooLong.name, &kSecretTooLong);
  return line;
}

bool keychainItemNotFound(std::string_view output) {
  return base::toLower(output).find("could not be found") != std::string::npos;
}

bool keychainServiceUnavailable(std::string_view output) {
  // GLib's words when D-Bus cannot be autolaunched or reached, and the bus's when no service
  // provides the Secret Service.
  static constexpr std::string_view signs[] = {
      "failed to execute child process", "cannot autolaunch d-bus", "could not connect",
      "cannot spawn a message bus", "error spawning command line", "unable to autolaunch",
      "was not provided by any .service files", "org.freedesktop.dbus.error.serviceunknown",
  };
  // The signs are spelled in lower case to match this copy; a new one with a capital would never
  // be found.
  const std::string lower = base::toLower(output);
  for (std::string_view sign : signs) {
    if (lower.find(sign) != std::string::npos) return true;
  }
  return false;
}

const char* keychainPlace() {
#ifdef __APPLE__
  return "the keychain";
#else
  return "the system keyring";
#endif
}

}  // namespace tamsel
