// A fast keyed digest (SipHash-2-4, 128 bits) for telling equal texts apart within one process:
// the elements of a set's model, compared with those of its stored model while a status reads
// both. Its key is drawn at random once per process, so its digests are never stored or sent,
// and nobody can shape two texts to share one. Three to four times cheaper than SHA-256 where
// the processor has no SHA instructions, which is most of a large model's status.
#pragma once

#include <array>
#include <cstdint>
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

}  // namespace base
