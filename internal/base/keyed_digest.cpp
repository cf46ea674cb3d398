/*
 * Computes SipHash-2-4 in two ways: a 128-bit digest fed piece by piece through OpenSSL's EVP_MAC,
 * and a 64-bit hash written out by hand for one whole text. Both take their key from a single
 * process-wide holder, filled with random bytes on first use, so results can be compared within
 * one run but not between runs. A digest object is ready for input once constructed and again
 * after each finish.
 */
#include "internal/base/keyed_digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <bit>
#include <cstdlib>
#include <cstring>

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

// The static is built once, on the first call, even when threads race for it.
const ProcessKey& processKey() {
  static const ProcessKey key;
  return key;
}

// Assembles the value byte by byte, so the result does not depend on the machine's byte order: 01
// 02 followed by six zeros gives 0x0201.
uint64_t littleEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t sipHash24(std::span<const uint8_t, 16> key, std::string_view bytes) {
  const uint64_t k0 = littleEndian64(key.data());
  const uint64_t k1 = littleEndian64(key.data() + 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Rounds down to full blocks: 13 bytes give 8 here and leave 5 for the last block.
  const size_t whole = bytes.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.compress(littleEndian64(p + i));
  unsigned char last[8] = {};
  if (bytes.size() > whole) std::memcpy(last, p + whole, bytes.size() - whole);
  // At most seven bytes are left over, so this one is free for the length modulo 256; it keeps "a"
  // and "a\0" apart.
  last[7] = static_cast<unsigned char>(bytes.size());
  s.compress(littleEndian64(last));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t keyedHash(std::string_view bytes) { return sipHash24(processKey().key, bytes); }

KeyedDigest::KeyedDigest() {
  ctx_ = EVP_MAC_CTX_new(processKey().mac);
  restart();
}

KeyedDigest::~KeyedDigest() { EVP_MAC_CTX_free(ctx_); }

// The output size of 16 bytes must match the array that finish fills.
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
