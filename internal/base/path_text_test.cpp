/*
 * Checks the path helpers against tables of texts and expected results. They work on text, so none
 * of the paths needs to exist; only the absPath call on a relative path depends on the working
 * folder, and there just the leading slash is checked.
 */
#include "internal/base/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(PathTextTest, CleanPath) {
  // The rows cover both ways through cleanPath, the early return and the rebuild. "/a/.b/..c/..."
  // must survive because only elements equal to "." or ".." are special, not names that begin with
  // dots.
  const std::vector<std::pair<std::string, std::string>> cleaned = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b/..", "a"},
      {"../a/../..", "../.."},
      {"/../a", "/a"},
      {"a/b/../../..", ".."},
      {"./", "."},
      {"a//b", "a/b"},
      // Paths that are already clean come back as they are; near misses are still cleaned.
      {"a", "a"},
      {"/a/b", "/a/b"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {".", "."},
      {"..", ".."},
      {"../a", "../a"},
      {"/a/.", "/a"},
      {"a/..", "."},
      {"//", "/"},
      {"a/b/", "a/b"},
  };
  for (const auto& [path, clean] : cleaned) EXPECT_EQ(cleanPath(path), clean) << path;
}

TEST(PathTextTest, ElementsOfAPath) {
  struct Case {
    std::string path, base, ext, dir;
  };
  // The "/x//y/" row pins a difference: baseName strips the trailing slash before it looks for the
  // last element, while dirName cuts at that slash and keeps y.
  const std::vector<Case> cases = {
      {"", ".", "", "."},
      {"/", "/", "", "/"},
      {"a/b.wav", "b.wav", ".wav", "a"},
      {"a.d/b", "b", "", "a.d"},
      {"/x//y/", "y", "", "/x/y"},
      {"Song.flp", "Song.flp", ".flp", "."},
      {"/Song", "Song", "", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(baseName(c.path), c.base);
    EXPECT_EQ(pathExt(c.path), c.ext);
    EXPECT_EQ(dirName(c.path), c.dir);
  }
}

TEST(PathTextTest, ReferenceBaseNameTakesBothSeparators) {
  // A reference that ends in a separator names no file and gives an empty text, where baseName
  // would go back to the element before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"M:\\Packs\\VEC3 Claps\\VEC3 Claps 005.wav", "VEC3 Claps 005.wav"},
      {"\\\\server\\share\\kick.wav", "kick.wav"},
      {"%FLStudioFactoryData%/Data/Patches/Kick Basic.wav", "Kick Basic.wav"},
      {"Samples/Imported\\Snare.wav", "Snare.wav"},
      {"/Users/mark/coin.wav", "coin.wav"},
      {"Clap.wav", "Clap.wav"},
      {"C:\\Samples\\", ""},
      {"", ""},
  };
  for (const auto& [reference, name] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(referenceBaseName(reference), name);
  }
}

TEST(PathTextTest, JoinAndRelative) {
  EXPECT_EQ(joinPath("a", "b"), "a/b");
  EXPECT_EQ(joinPath("", "b/../c"), "c");
  EXPECT_EQ(joinPath("/a/", ""), "/a");
  // The joined text "/a/../.." climbs one step past the root, and the surplus ".." is dropped.
  EXPECT_EQ(joinPath("/a", "../.."), "/");
  EXPECT_EQ(*relPath("/a/b", "/a/c/d"), "../c/d");
  // Equal paths leave no elements to write, and the result is "." rather than an empty text.
  EXPECT_EQ(*relPath("/a/b", "/a/b"), ".");
  EXPECT_TRUE(isAbsPath(*absPath("rel")));
  EXPECT_FALSE(isAbsPath("rel/x"));
}

}  // namespace
}  // namespace base
