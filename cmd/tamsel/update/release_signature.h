// The detached Ed25519 signature of a release package, checked against the release public key
// compiled into this build (the CMake setting TAMSEL_RELEASE_PUBLIC_KEY, base64 of the 32-byte
// key). A build without a key installs no package.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tamsel {

// Base64 of the release public key in use; empty when this build has none.
std::string releasePublicKey();

// What a release's signature covers: "Pelmo release <version>\nsha256 <hex>\n", the manifest's
// version (trimmed) and the package's SHA-256 (lower case). A signature over the package alone
// would let whoever controls the manifest pass an older signed package off as a newer version.
std::string releaseSignedStatement(std::string_view version, std::string_view sha256Hex);

// Checks the signature (base64 of 64 bytes) over the statement with the public key (base64).
base::Error verifyReleaseSignature(std::string_view statement, std::string_view signatureBase64,
                                   std::string_view publicKeyBase64);

// Standard base64 (RFC 4648 section 4, padded); nothing for any other text.
std::optional<std::string> decodeBase64(std::string_view text);

// Puts another public key in place of the built-in one while the object lives. For tests only,
// which sign packages with a key pair made at test time.
class ScopedReleasePublicKeyForTests {
 public:
  explicit ScopedReleasePublicKeyForTests(std::string publicKeyBase64);
  ~ScopedReleasePublicKeyForTests();
  ScopedReleasePublicKeyForTests(const ScopedReleasePublicKeyForTests&) = delete;
  ScopedReleasePublicKeyForTests& operator=(const ScopedReleasePublicKeyForTests&) = delete;

 private:
  std::string previous_;
  bool hadPrevious_;
};

}  // namespace tamsel
