// Test-only: release packages made at test time. A tar archive builder (ustar, with a GNU long
// name for long paths, and any entry type a hostile archive may carry), and Ed25519 key pairs
// and signatures through OpenSSL. No key is ever stored.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '1' hard link, '2' symbolic link, '3' device ...
  std::string data;
  unsigned mode = 0644;
  std::string linkTarget;
};

// The archive's bytes (uncompressed), ending with two zero blocks.
std::string tarArchive(const std::vector<TarEntry>& entries);
// The archive gzip-compressed.
std::string tarGzArchive(const std::vector<TarEntry>& entries);

class Ed25519KeyPair {
 public:
  Ed25519KeyPair();  // a fresh random key pair
  ~Ed25519KeyPair();
  Ed25519KeyPair(const Ed25519KeyPair&) = delete;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = delete;

  // Base64 of the 32-byte public key.
  std::string publicKeyBase64() const;
  // Base64 of the 64-byte signature over bytes.
  std::string signBase64(const std::string& bytes) const;
  // Base64 of the signature a release carries: over its version and its package's SHA-256,
  // "Pelmo release <version>\nsha256 <hex>\n".
  std::string signReleaseBase64(const std::string& version, const std::string& package) const;

 private:
  void* key_;  // EVP_PKEY
};

std::string base64(const std::string& bytes);

}  // namespace testing_support
