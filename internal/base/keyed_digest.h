// A fast keyed digest (SipHash-2-4, 128 bits) for telling equal texts apart within one process:
// the elements of a set's model, compared with those of its stored model while a status reads
// both. Its key is drawn at random once per process, so its digests are never stored or sent,
// and nobody can shape two texts to share one. Three to four times cheaper than SHA-256 where
// the processor has no SHA instructions, which is most of a large model's status.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

struct evp_mac_ctx_st;  // OpenSSL's EVP_MAC_CTX

namespace base {

class KeyedDigest {
 public:
  KeyedDigest();
  ~KeyedDigest();
  KeyedDigest(const KeyedDigest&) = delete;
  KeyedDigest& operator=(const KeyedDigest&) = delete;

  void update(std::string_view bytes);
  // The digest of everything written so far; the instance then starts over, empty.
  std::array<uint8_t, 16> finish();

 private:
  void restart();
  ::evp_mac_ctx_st* ctx_ = nullptr;
};

// SipHash-2-4 of bytes under the process's key, 64 bits: for hash tables that hold what a peer
// sent (a reply's or a record's keys), so keys chosen to collide collide only by chance. Written
// out rather than through OpenSSL, whose setup per call costs more than hashing a short key.
uint64_t keyedHash(std::string_view bytes);
// The same under a given key (for tests against published values).
uint64_t sipHash24(std::span<const uint8_t, 16> key, std::string_view bytes);

}  // namespace base
