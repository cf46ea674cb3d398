/*
 * Covers folder naming on its own, then whole workspace creation in a temporary project. The
 * naming tests compare strings; the FL Studio one also puts files on disk, since the ending
 * depends on what the folder holds. The workspace tests share the fixture's root_ and need a saved
 * state before an idea can start from it, and the last one races two requests.
 */
#include "internal/store/restore/idea_workspaces.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/base/unicode.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/testing/restore_test_support.h"
#include "internal/store/records/current_idea.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// The /m folders are not created here, and a folder that cannot be listed gets Live's ending.
// "!!!" has no kept character, so it falls back to "Alternate Idea".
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

// FL Studio names no folder "... Project": an idea of an FL Studio folder is not given Live's ending.
TEST(IdeaFolders, AnFLStudioFoldersIdeaKeepsItsOwnNaming) {
  testing_support::TempDir dir;
  const fs::path fl = dir.path() / "Projects";
  testing_support::writeFile(fl / "Beat.flp", "FLhd");
  testing_support::writeFile(fl / "Remix.flp", "FLhd");
  EXPECT_EQ(DefaultIdeaDestination(fl.string(), "remix"), (dir.path() / "Projects - remix").string());
  // One document of another DAW is enough to bring the ending back, although both .flp files are
  // still there.
  testing_support::writeFile(fl / "Live version.als", "");
  EXPECT_EQ(DefaultIdeaDestination(fl.string(), "remix"), (dir.path() / "Projects - remix Project").string());
}

// Names of many multi-byte characters: the folder name fits the file system's 255 bytes, is cut
// on a character boundary and keeps its " Project" suffix.
TEST(IdeaFolders, DefaultDestinationFitsANameOf255Bytes) {
  std::string e130, clef100, a300;
  for (int i = 0; i < 130; ++i) e130 += "\xc3\xa9";           // é
  for (int i = 0; i < 100; ++i) clef100 += "\xf0\x9d\x84\x9e";  // a 4-byte character
  a300.assign(300, 'a');
  // 240 bytes for the project, 3 for " - " and 8 for " Project" leave 4, so "Chorus" is cut to
  // "Chor" and the project part stays whole.
  const std::string longProject = "/m/" + std::string(240, 'p');
  for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
           {"/m/Song", e130}, {"/m/Song", clef100}, {"/m/Song", a300}, {longProject, "Chorus"}}) {
    const std::string dest = DefaultIdeaDestination(folder, cleanIdeaName(name));
    const std::string base = fs::path(dest).filename().string();
    EXPECT_LE(base.size(), 255u) << base;
    EXPECT_TRUE(base::validUTF8(base)) << base;
    EXPECT_TRUE(base.ends_with(" Project")) << base;
  }
}

TEST(IdeaFolders, FolderFormKeepsLettersDigitsAndMarks) {
  // The leading dots give no blank because nothing has been kept yet, and ": " is one run that
  // gives one blank.
  EXPECT_EQ(ideaFolderName("  ...Verse/2: café_mix-B  "), "Verse 2 café_mix-B");
  EXPECT_EQ(ideaFolderName("Ünïcödé ✨ 3"), "Ünïcödé 3");
  EXPECT_EQ(ideaFolderName("!!!"), "");
}

}  // namespace
}  // namespace store

namespace store {
namespace {

namespace fs = std::filesystem;

class IdeaWorkspaceTest : public restore_testing::RestoreFixture {};

TEST_F(IdeaWorkspaceTest, AnIdeaOfManyAccentedLettersGetsItsFolder) {
  saveFirstState();
  std::string name;
  // 260 bytes, more than a 255-byte file name can hold, so creating the folder relies on the cut
  // in DefaultIdeaDestination.
  for (int i = 0; i < 130; ++i) name += "\xc3\xa9";
  auto created = CreateIdeaWorkspace(root_, name, "", "");
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_TRUE(fs::exists(created->ProjectRoot));
}

TEST_F(IdeaWorkspaceTest, CreatesALinkedFolderBesideTheProject) {
  Commit first = saveFirstState();
  auto created = CreateIdeaWorkspace(root_, "Chorus take 2!", "", "");
  ASSERT_TRUE(created.ok()) << created.error().message();
  const std::string folder = path("Song - Chorus take 2 Project");
  EXPECT_EQ(created->ProjectRoot, folder);
  EXPECT_EQ(created->idea.Name, "Chorus take 2!");
  EXPECT_EQ(created->idea.HeadID, first.ID);
  EXPECT_TRUE(created->idea.Current);
  EXPECT_EQ(testing_support::readFile(folder + "/Samples/kick.wav"), "RIFFkick-first");
  EXPECT_TRUE(fs::exists(folder + "/.tamsel/repository.json"));
  // No claim record may remain: Init, called below, refuses a folder that still looks like a
  // half-finished restore.
  EXPECT_FALSE(fs::exists(folder + "/.tamsel/restore-destination.lock"));
  auto ideas = ListIdeas(root_);
  ASSERT_TRUE(ideas.ok()) << ideas.error().message();
  bool listed = false;
  // Id and folder must match in the same entry, read through the main project.
  for (const Idea& idea : *ideas) listed |= idea.ID == created->idea.ID && idea.ProjectRoot == folder;
  EXPECT_TRUE(listed);
  EXPECT_FALSE(Init(folder));

  // From the alternate folder, the next idea still lands beside the main project.
  auto bridge = CreateIdeaWorkspace(folder, "Bridge", "", "");
  ASSERT_TRUE(bridge.ok()) << bridge.error().message();
  EXPECT_EQ(bridge->ProjectRoot, path("Song - Chorus take 2 - Bridge Project"));
}

TEST_F(IdeaWorkspaceTest, Refusals) {
  ASSERT_FALSE(Init(root_));  // as every caller opens the store first
  // The store is open but has no checkpoint, so the current idea has an empty head.
  auto empty = CreateIdeaWorkspace(root_, "Verse", "", "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "create a checkpoint before creating an alternate idea");
  saveFirstState();
  struct Case {
    std::string name, dest, message;
  } cases[] = {
      {"   ", "", "idea name is required"},
      {"Verse", root_, "alternate idea destination must be a different folder"},
      {"Verse", root_ + "/Inside", "an alternate idea's folder must sit beside the main project folder, in " +
                                       dir_.path().string()},
  };
  // None of these refusals records an idea, so "Verse" stays free for the next case.
  for (const Case& c : cases) {
    auto created = CreateIdeaWorkspace(root_, c.name, "", c.dest);
    ASSERT_FALSE(created.ok()) << c.name;
    EXPECT_EQ(created.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(root_ + "/Inside"));
}

// Different destinations keep the two from meeting in one folder, so the name alone decides. Both
// may pass the early name check; the second look in recordIdea then lets one through.
TEST_F(IdeaWorkspaceTest, TwoRequestsForOneNameLeaveOneIdea) {
  saveFirstState();
  base::Result<IdeaWorkspace> a = base::Error(), b = base::Error();
  std::thread ta([&] { a = CreateIdeaWorkspace(root_, "Hook", "", path("Song - A Project")); });
  std::thread tb([&] { b = CreateIdeaWorkspace(root_, "Hook", "", path("Song - B Project")); });
  ta.join();
  tb.join();
  // Exactly one may succeed, and either thread can be the winner.
  ASSERT_NE(a.ok(), b.ok()) << (a.ok() ? "" : a.error().message()) << " / " << (b.ok() ? "" : b.error().message());
  const base::Result<IdeaWorkspace>& lost = a.ok() ? b : a;
  EXPECT_EQ(lost.error().message(), "idea \"Hook\" already exists");
  // The loser's folder must be gone or never made, whichever check stopped it.
  EXPECT_NE(fs::exists(path("Song - A Project")), fs::exists(path("Song - B Project")));
}

}  // namespace
}  // namespace store
