/*
 * Checks the relocation of saved sets on small hand-written texts, and the refusal of writeNewFile
 * to replace a file. savedRef and storedRef build the two forms of one reference, which
 * relocateSavedFileRefs must accept as a pair.
 */
#include "internal/store/restore/saved_sets.h"

#include <gtest/gtest.h>

#include "internal/store/scan/portable_sets.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// A FileRef as the DAW saves it, and the portable form a checkpoint stores for it.
std::string savedRef(const std::string& path, const std::string& extra = "") {
  return "<FileRef>\n  <RelativePathType Value=\"1\" />\n  <RelativePath Value=\"../old/" + path +
         "\" />\n  <Path Value=\"/Users/me/old/" + path + "\" />\n  <Type Value=\"1\" />\n" + extra +
         "  <OriginalFileSize Value=\"1234\" />\n</FileRef>";
}
// Must match, byte for byte, what portableAbletonFileRefBlock makes of savedRef, spacing included.
// Otherwise the pair is refused as no relocation and the tests that expect success fail.
std::string storedRef(const std::string& target) {
  return "<FileRef>\n  <RelativePathType Value=\"3\" />\n  <RelativePath Value=\"" + target +
         "\" />\n  <Type Value=\"1\" />\n</FileRef>";
}

TEST(RelocateSavedFileRefs, KeepsTheSavedSetAndMovesOnlyLocations) {
  const std::string saved = "<Ableton><A>" + savedRef("kick.wav") + "<T Value=\"120\" />" + savedRef("pad.wav") + "</A>";
  const std::string stored = "<Ableton><A>" + storedRef("Samples/kick.wav") + "<T Value=\"120\" />" +
                             storedRef("Samples/pad.wav") + "</A>";
  auto out = relocateSavedFileRefs(saved, stored);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_NE(out->find("<RelativePath Value=\"Samples/kick.wav\" />"), std::string::npos) << *out;
  EXPECT_NE(out->find("<Path Value=\"\" />"), std::string::npos);
  // The size appears in the saved form alone, so finding it shows that the saved block was edited
  // and not swapped for the stored one.
  EXPECT_NE(out->find("<OriginalFileSize Value=\"1234\" />"), std::string::npos);
  // Path held the old folder; its absence shows that the value was emptied.
  EXPECT_EQ(out->find("/Users/me/old"), std::string::npos);
  // Identical texts come back unchanged.
  EXPECT_EQ(relocateSavedFileRefs(saved, saved).value(), saved);
}

// Each case gets past the checks before the one it aims at: the count, then a gap, then the last
// gap, then a block. The second differs in the gap between the two blocks, which is tested on the
// second pass and so names reference 2. In the fourth the stored block has no RelativePath, hence
// no target.
TEST(RelocateSavedFileRefs, Refusals) {
  const std::string one = savedRef("a.wav");
  struct Case {
    std::string saved, stored, message;
  } cases[] = {
      {"<x>" + one + one + one, "<x>" + storedRef("a.wav") + storedRef("a.wav"),
       "the saved set has 3 file references and the stored set 2"},
      {"<x>" + one + "<T Value=\"120\" />" + one, "<x>" + storedRef("a.wav") + "<T Value=\"128\" />" + storedRef("a.wav"),
       "the saved and stored sets differ outside file reference 2"},
      {"<x>" + one + "</x>", "<x>" + storedRef("a.wav") + "</y>",
       "the saved and stored sets differ after the last file reference"},
      {"<x>" + one, "<x><FileRef>\n  <Type Value=\"1\" />\n</FileRef>",
       "file reference 1 of the stored set is not a relocation of the saved one"},
  };
  for (const Case& c : cases) {
    auto out = relocateSavedFileRefs(c.saved, c.stored);
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
  }
}

// Two blocks that relocatedFileRefBlock gives up on: one holds RelativePathElement, the other has
// two Path elements, so neither can be picked.
TEST(RelocateSavedFileRefs, BlocksThatCannotBeRelocatedTakeTheStoredBlock) {
  const std::string older = "<FileRef>\n  <RelativePathType Value=\"1\" />\n  <RelativePath>\n"
                            "    <RelativePathElement Dir=\"old\" />\n  </RelativePath>\n  <Path Value=\"/x/a.wav\" />\n"
                            "</FileRef>";
  const std::string twoPaths = "<FileRef>\n  <RelativePathType Value=\"1\" />\n  <RelativePath Value=\"x\" />\n"
                               "  <Path Value=\"/x/a.wav\" />\n  <Path Value=\"/y/a.wav\" />\n</FileRef>";
  for (const std::string& block : {older, twoPaths}) {
    // Derived with the real function so that the relocation check passes and the fallback is what
    // gets tested.
    const std::string stored = portableAbletonFileRefBlock(block, "Samples/a & b.wav");
    auto out = relocateSavedFileRefs("<x>" + block + "</x>", "<x>" + stored + "</x>");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, "<x>" + stored + "</x>");
    EXPECT_NE(out->find("Samples/a &amp; b.wav"), std::string::npos);
    // A doubly escaped ampersand would mean the target was not decoded before it was escaped
    // again.
    EXPECT_EQ(out->find("&amp;amp;"), std::string::npos);
  }
}

// One entry has a blank source, the other a blank target; both are dropped. The second half uses
// the same source with a real target, which shows that the blanks, not the path, stopped the
// rewrite.
TEST(RelocatedAbletonSetBytes, BlankRewritesChangeNothing) {
  const std::string set = "<x>" + savedRef("a.wav") + "</x>";
  auto out = relocatedAbletonSetBytes(set, {{" ", "Samples/a.wav"}, {"/Users/me/old/a.wav", "  "}});
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->changed);
  EXPECT_EQ(out->bytes, set);
  auto moved = relocatedAbletonSetBytes(set, {{"/Users/me/old/a.wav", "Samples/a.wav"}});
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(moved->changed);
  EXPECT_NE(moved->bytes.find("<RelativePath Value=\"Samples/a.wav\" />"), std::string::npos);
}

TEST(WriteNewFile, NeverReplacesAFile) {
  testing_support::TempDir dir;
  const std::string path = (dir / "f").string();
  // An error converts to true, so false here means the write succeeded.
  ASSERT_FALSE(writeNewFile(path, "first"));
  EXPECT_TRUE(writeNewFile(path, "second"));
  EXPECT_EQ(testing_support::readFile(path), "first");
}

}  // namespace
}  // namespace store
