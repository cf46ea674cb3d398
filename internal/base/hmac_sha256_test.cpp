/*
 * Checks the digest against known answers, and the comparison with equal, differing and
 * unequal-length texts.
 */
#include "internal/base/hmac_sha256.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(HmacSha256Test, KnownAnswers) {
  // RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
  struct Case {
    std::string key, message, digest;
  };
  // The last row has an empty key and an empty message, so it is the one that makes hmacSha256Hex
  // pass kNoKey for both pointers.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) EXPECT_EQ(hmacSha256Hex(c.key, c.message), c.digest) << c.message;
}

TEST(HmacSha256Test, ConstantTimeEquality) {
  // Two empty texts are equal without CRYPTO_memcmp being called.
  EXPECT_TRUE(equalConstantTime("", ""));
  EXPECT_TRUE(equalConstantTime("abc", "abc"));
  EXPECT_FALSE(equalConstantTime("abc", "abd"));
  // Unequal lengths return before any byte is compared, so the shared prefix does not count.
  EXPECT_FALSE(equalConstantTime("abc", "abcd"));
  EXPECT_FALSE(equalConstantTime("", "a"));
}

}  // namespace
}  // namespace base
