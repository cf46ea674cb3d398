/*
 * Checks digests against known values, and chunked hashing against hashing in one call.
 */
#include "internal/base/sha256.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Sha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(objectId("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string big(1 << 20, 'x');
  Sha256 h;
  // 1048576 bytes make 1048 full chunks and a last one of 576, which substr shortens by itself.
  for (size_t i = 0; i < big.size(); i += 1000) h.update(std::string_view(big).substr(i, 1000));
  EXPECT_EQ(h.finishHex(), sha256Hex(big));
  // After finishing, the digest starts over.
  h.update("abc");
  EXPECT_EQ(h.finishHex(), sha256Hex("abc"));
  // The explicit length keeps the leading zero byte from ending the string.
  EXPECT_EQ(hexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
}

}  // namespace
}  // namespace base
