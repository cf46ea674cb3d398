#include "internal/store/restore/idea_workspaces.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(IdeaFolders, DefaultDestinationBesideTheProject) {
  struct Case {
    std::string folder, name, dest;
  } cases[] = {
      {"/m/Song Project", "Chorus take 2!", "/m/Song - Chorus take 2 Project"},
      {"/m/Song project", "Chorus take 2!", "/m/Song - Chorus take 2 Project"},
      {"/m/Song", "Chorus take 2!", "/m/Song - Chorus take 2 Project"},
      {"/m/Song PROJECT", "Chorus take 2!", "/m/Song PROJECT - Chorus take 2 Project"},
      {"/m/Song Project", "!!!", "/m/Song - Alternate Idea Project"},
      {"/m/Song - Chorus Project", "Bridge", "/m/Song - Chorus - Bridge Project"},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultIdeaDestination(c.folder, c.name), c.dest) << c.name;
}

TEST(IdeaFolders, FolderFormKeepsLettersDigitsAndMarks) {
  EXPECT_EQ(ideaFolderName("  ...Verse/2: café_mix-B  "), "Verse 2 café_mix-B");
  EXPECT_EQ(ideaFolderName("Ünïcödé ✨ 3"), "Ünïcödé 3");
  EXPECT_EQ(ideaFolderName("!!!"), "");
}

}  // namespace
}  // namespace store
