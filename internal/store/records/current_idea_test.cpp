#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/sha256.h"
#include "internal/store/records/commit.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/records/refs.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/restore/checkout_workspace.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kChorusID = "idea-00000000000000aa";
constexpr const char* kBridgeID = "idea-00000000000000bb";

// A main project "Song" with the alternate idea Chorus in "Song - Chorus" beside it, and the
// idea Bridge that has no folder of its own. Main and Chorus have a checkpoint each.
class IdeasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", (home_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (home_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (home_ / "library").c_str(), 1);
    main_ = (work_ / "Song").string();
    chorus_ = (work_ / "Song - Chorus").string();
    fs::create_directories(main_);
    fs::create_directories(chorus_);
    ASSERT_FALSE(Init(main_));
    ASSERT_FALSE(writeRepositoryConfig(chorus_, main_ + "/.tamsel"));
    ASSERT_FALSE(writeWorkspaceCurrent(chorus_, kChorusID));
    ASSERT_FALSE(updateIdeaConfig(main_, [&](ideaConfig& c) -> base::Result<bool> {
      c.Ideas.push_back({kChorusID, "Chorus", chorus_});
      c.Ideas.push_back({kBridgeID, "Bridge", ""});
      return true;
    }));
    mainHead_ = checkpoint("main");
    chorusHead_ = checkpoint(kChorusID);
    // Both folders' stores opened, as the callers of these operations do first.
    ASSERT_FALSE(Init(main_));
    ASSERT_FALSE(Init(chorus_));
  }

  // A checkpoint record of the idea in the main store, set as the idea's head.
  std::string checkpoint(const std::string& idea) {
    Commit c;
    c.IdeaID = idea;
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = idea;
    c.ProjectRoot = "Song";
    c.ID = commitID(c).value();
    EXPECT_FALSE(writeJSON(commitPath(main_, c.ID), c));
    EXPECT_FALSE(writeRef(main_, idea, c.ID));
    return c.ID;
  }

  TempDir home_;
  TempDir work_;
  std::string main_;
  std::string chorus_;
  std::string mainHead_;
  std::string chorusHead_;
};

TEST_F(IdeasTest, ListFromEitherFolderMarksOnlyThatFoldersIdea) {
  struct Case {
    std::string folder;
    std::string current;
  };
  for (const Case& c : {Case{main_, "main"}, Case{chorus_, kChorusID}}) {
    base::Result<std::vector<Idea>> ideas = ListIdeas(c.folder);
    ASSERT_TRUE(ideas.ok()) << ideas.error().message();
    ASSERT_EQ(ideas->size(), 3u);
    EXPECT_EQ((*ideas)[0].ID, "main");
    EXPECT_EQ((*ideas)[0].HeadID, mainHead_);
    EXPECT_EQ((*ideas)[0].ProjectRoot, main_);
    EXPECT_EQ((*ideas)[1].Name, "Chorus");
    EXPECT_EQ((*ideas)[1].HeadID, chorusHead_);
    EXPECT_EQ((*ideas)[1].ProjectRoot, chorus_);
    EXPECT_EQ((*ideas)[2].HeadID, "");
    for (const Idea& idea : *ideas) EXPECT_EQ(idea.Current, idea.ID == c.current) << c.folder << " " << idea.ID;

    base::Result<Idea> current = CurrentIdea(c.folder);
    ASSERT_TRUE(current.ok()) << current.error().message();
    EXPECT_EQ(current->ID, c.current);
    EXPECT_TRUE(current->Current);
  }
  // The checkpoint's own records of the alternate idea stay in the main store.
  EXPECT_FALSE(fs::exists(chorus_ + "/.tamsel/ideas.json"));
}

TEST_F(IdeasTest, ListFailsWhenARefCannotBeRead) {
  fs::remove(main_ + "/.tamsel/refs/" + std::string(kChorusID));
  fs::create_directories(main_ + "/.tamsel/refs/" + std::string(kChorusID));
  EXPECT_FALSE(ListIdeas(main_).ok());
}

TEST_F(IdeasTest, SwitchRules) {
  // By the name in another letter case, in the idea's own folder.
  base::Result<Idea> chorus = SwitchIdea(chorus_, "chorus");
  ASSERT_TRUE(chorus.ok()) << chorus.error().message();
  EXPECT_EQ(chorus->ID, kChorusID);
  EXPECT_TRUE(chorus->Current);

  // An unknown name: the switch names it trimmed, the plain lookup as given.
  EXPECT_EQ(SwitchIdea(main_, "  Outro ").error().message(), "idea \"Outro\" not found");
  EXPECT_EQ(ideaByID(main_, "  Outro ").error().message(), "idea \"  Outro \" not found");

  // An idea whose folder is another one.
  EXPECT_EQ(SwitchIdea(chorus_, "main").error().message(),
            "idea \"Main\" uses project folder \"" + main_ + "\"; open that folder instead");
  EXPECT_EQ(SwitchIdea(main_, kChorusID).error().message(),
            "idea \"Chorus\" uses project folder \"" + chorus_ + "\"; open that folder instead");

  // In the main folder, to an idea without a folder: ideas.json's current moves, but the folder
  // stays on its own idea, and the result says so. No project file changes.
  writeFile(fs::path(main_) / "Song.als", "set bytes");
  base::Result<Idea> bridge = SwitchIdea(main_, "Bridge");
  ASSERT_TRUE(bridge.ok()) << bridge.error().message();
  EXPECT_EQ(bridge->ID, kBridgeID);
  EXPECT_FALSE(bridge->Current);
  EXPECT_EQ(loadIdeaConfig(main_)->Current, kBridgeID);
  EXPECT_EQ(CurrentIdea(main_)->ID, "main");
  EXPECT_EQ(readFile(fs::path(main_) / "Song.als"), "set bytes");
}

TEST_F(IdeasTest, FinalisationRecordsTheFolderOnlyForItsOwnIdea) {
  // An empty idea writes neither record.
  const std::string ideasBefore = readFile(main_ + "/.tamsel/ideas.json");
  const std::string workspaceBefore = readFile(main_ + "/.tamsel/workspace.json");
  ASSERT_FALSE(finalizeCheckoutWorkspace(main_, ""));
  EXPECT_EQ(readFile(main_ + "/.tamsel/ideas.json"), ideasBefore);
  EXPECT_EQ(readFile(main_ + "/.tamsel/workspace.json"), workspaceBefore);

  // Bridge is checked out in place in the main folder: the folder now belongs to Bridge, main
  // loses it, and Chorus keeps its own folder.
  ASSERT_FALSE(finalizeCheckoutWorkspace(main_, kBridgeID));
  EXPECT_EQ(loadWorkspaceConfig(main_)->Current, kBridgeID);
  ideaConfig ideas = loadIdeaConfig(main_).value();
  EXPECT_EQ(ideas.Ideas[0].ProjectRoot, "");
  EXPECT_EQ(ideas.Ideas[1].ProjectRoot, chorus_);
  EXPECT_EQ(ideas.Ideas[2].ProjectRoot, main_);
  EXPECT_EQ(readFile(main_ + "/.tamsel/ideas.json").find("\"projectRoot\": \"\""), std::string::npos);
  EXPECT_EQ(CurrentIdea(chorus_)->ID, kChorusID);
}

}  // namespace
}  // namespace store
