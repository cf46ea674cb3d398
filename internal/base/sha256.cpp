/*
 * Computes SHA-256 through OpenSSL's EVP interface and writes digests as hex. The constructor and
 * finish() both call restart(), so update() can follow either directly. The one-shot helpers pass
 * their bytes through a temporary instance.
 */
#include "internal/base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace base {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

void restart(EVP_MD_CTX* ctx) {
  // Initialising a fresh context with the built-in digest fails only when the library is
  // broken or out of memory; nothing sensible could continue then.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  restart(state_->ctx);
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it. A
// moved-from instance holds no State and must be assigned to before further use.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  // A finalised context takes no more data until it is initialised again.
  restart(state_->ctx);
  return digest;
}

std::string Sha256::finishHex() {
  const auto digest = finish();
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finishHex();
}

std::string objectId(std::string_view bytes) { return std::string(kObjectIdPrefix) + sha256Hex(bytes); }

std::string hexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that both halves index 0 to 15: 0xff gives 15 and 15, "ff", where a negative char
  // would shift to a negative index.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace base
