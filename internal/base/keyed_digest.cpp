#include "internal/base/keyed_digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace base {

namespace {

struct ProcessKey {
  EVP_MAC* mac = nullptr;
  std::array<unsigned char, 16> key{};
  ProcessKey() {
    mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    // The default provider always has SipHash and a seeded generator; without them nothing
    // else this program hashes or signs could work either.
    if (mac == nullptr || RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) std::abort();
  }
};

const ProcessKey& processKey() {
  static const ProcessKey key;
  return key;
}

}  // namespace

KeyedDigest::KeyedDigest() {
  ctx_ = EVP_MAC_CTX_new(processKey().mac);
  restart();
}

KeyedDigest::~KeyedDigest() { EVP_MAC_CTX_free(ctx_); }

void KeyedDigest::restart() {
  size_t size = 16;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  const std::array<unsigned char, 16>& key = processKey().key;
  if (ctx_ == nullptr || EVP_MAC_init(ctx_, key.data(), key.size(), params) != 1) std::abort();
}

void KeyedDigest::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<uint8_t, 16> KeyedDigest::finish() {
  std::array<uint8_t, 16> digest{};
  size_t length = 0;
  EVP_MAC_final(ctx_, digest.data(), &length, digest.size());
  restart();
  return digest;
}

}  // namespace base
