/*
 * Decides whether a release statement was signed with the Ed25519 release key. The statement is a
 * short text built from the version and the package hash, so a valid signature covers the package
 * only together with a check of its hash. Key and signature arrive as base64, are decoded strictly
 * and go to OpenSSL for the verdict. Tests can replace the key for the whole process, under a
 * mutex.
 */
#include "cmd/tamsel/update/release_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <optional>

#include "internal/base/unicode.h"

#ifndef TAMSEL_RELEASE_PUBLIC_KEY
#define TAMSEL_RELEASE_PUBLIC_KEY ""
#endif

namespace tamsel {

namespace {

std::mutex overrideMu;
std::optional<std::string> overrideKey;

// The two deleters let unique_ptr free the OpenSSL objects on every return path.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

base::Error notSigned() {
  return base::Error::New("The Pelmo update is not signed by Pelmo's release key. Nothing was installed.");
}

}  // namespace

// EVP_DecodeBlock tolerates surrounding whitespace and counts padding as zero bytes, so the
// characters are checked before it and the padding is cut after it. A 32-byte key is 44 characters
// with one "=": 33 bytes are decoded and one is dropped.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t padding = text.ends_with("==") ? 2 : (text.ends_with('=') ? 1 : 0);
  for (size_t i = 0; i < text.size() - padding; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - padding);
  return out;
}

std::string releasePublicKey() {
  std::lock_guard<std::mutex> lock(overrideMu);
  return overrideKey ? *overrideKey : std::string(TAMSEL_RELEASE_PUBLIC_KEY);
}

// Must match the signed text byte for byte, newlines included; any change to the wording
// invalidates existing signatures. Trimming and lower case absorb differences in how the manifest
// writes the values.
std::string releaseSignedStatement(std::string_view version, std::string_view sha256Hex) {
  return "Pelmo release " + std::string(base::trimSpace(version)) + "\nsha256 " + base::toLower(base::trimSpace(sha256Hex)) +
         "\n";
}

base::Error verifyReleaseSignature(std::string_view statement, std::string_view signatureBase64,
                                   std::string_view publicKeyBase64) {
  std::optional<std::string> key = decodeBase64(publicKeyBase64);
  // Tested before the signature: without a usable key every release is refused, signed or not.
  if (!key || key->size() != 32) {
    return base::Error::New("This Pelmo build has no release key to check updates with. Nothing was installed.");
  }
  std::optional<std::string> signature = decodeBase64(signatureBase64);
  if (!signature || signature->size() != 64) {
    if (signatureBase64.empty()) {
      return base::Error::New("The latest Pelmo release is not signed. Nothing was installed.");
    }
    return notSigned();
  }
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; OpenSSL then takes the message in a
  // single call.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return base::Error::New("Could not verify the Pelmo installer.");
  }
  int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(statement.data()), statement.size());
  // Only 1 means valid; 0 is a mismatch and a negative value an error, and both are refused.
  if (rc != 1) return notSigned();
  return {};
}

// Keeps any earlier override, so these objects can nest as long as they are destroyed in reverse
// order.
ScopedReleasePublicKeyForTests::ScopedReleasePublicKeyForTests(std::string publicKeyBase64) {
  std::lock_guard<std::mutex> lock(overrideMu);
  hadPrevious_ = overrideKey.has_value();
  if (hadPrevious_) previous_ = *overrideKey;
  overrideKey = std::move(publicKeyBase64);
}

ScopedReleasePublicKeyForTests::~ScopedReleasePublicKeyForTests() {
  std::lock_guard<std::mutex> lock(overrideMu);
  if (hadPrevious_) {
    overrideKey = previous_;
  } else {
    overrideKey.reset();
  }
}

}  // namespace tamsel
