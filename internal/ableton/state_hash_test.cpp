#include "internal/ableton/state_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/sha256.h"

namespace ableton {
namespace {

// Whatever the sizes of the pieces, the identifier is that of the whole text: pieces that fill
// the gathering buffer exactly, cross it, or are larger than it on their own.
TEST(StateHash, SameIdentifierAsTheWholeTextWhateverThePieces) {
  const std::string big(10000, 'A');
  const std::vector<std::vector<std::string>> cases = {
      {"<Buffer>", "0A1B", "</Buffer>"},
      {std::string(4096, 'x')},
      {std::string(4095, 'x'), "y", "z"},
      {"ab", big, "cd", big},
      {big},
      {std::string(3000, 'p'), std::string(3000, 'q'), "", std::string(5000, 'r'), "s"},
  };
  for (const std::vector<std::string>& pieces : cases) {
    stateHash hash;
    std::string whole;
    for (const std::string& piece : pieces) {
      hash.append(piece);
      whole += piece;
    }
    EXPECT_FALSE(hash.empty());
    EXPECT_EQ(hash.finishObjectId(), base::objectId(whole)) << whole.size() << " bytes in " << pieces.size();
    EXPECT_TRUE(hash.empty()) << "a finished hash starts over";
  }
}

TEST(StateHash, EmptyUntilTextArrives) {
  stateHash hash;
  EXPECT_TRUE(hash.empty());
  hash.append("");
  EXPECT_TRUE(hash.empty());
  hash.append('<');
  EXPECT_FALSE(hash.empty());
  EXPECT_EQ(hash.finishObjectId(), base::objectId("<"));
}

}  // namespace
}  // namespace ableton
