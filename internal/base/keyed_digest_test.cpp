#include "internal/base/keyed_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::array<uint8_t, 16> digestOf(std::string_view text) {
  KeyedDigest d;
  d.update(text);
  return d.finish();
}

// Elements are told apart by these digests as they stream past in pieces of any size: equal
// texts must agree however they were cut, and texts a byte apart must not.
TEST(KeyedDigest, EqualTextsAgreeHoweverTheyAreCutAndOthersDiffer) {
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  const auto whole = digestOf(big);
  for (size_t cut : {1, 7, 64, 4096, 65537}) {
    SCOPED_TRACE(cut);
    KeyedDigest d;
    for (size_t i = 0; i < big.size(); i += cut) d.update(std::string_view(big).substr(i, cut));
    EXPECT_EQ(d.finish(), whole);
  }
  std::string changed = big;
  changed[150000] ^= 1;
  EXPECT_NE(digestOf(changed), whole);
  EXPECT_NE(digestOf(big + " "), whole);
  EXPECT_NE(digestOf(""), digestOf(std::string(1, '\0')));
  // After finishing, the digest starts over, as a fresh one.
  KeyedDigest reused;
  reused.update("first element");
  (void)reused.finish();
  reused.update("abc");
  EXPECT_EQ(reused.finish(), digestOf("abc"));
}

}  // namespace
}  // namespace base
