/*
 * Opens stores in real project folders and judges the outcome by the files left on disk as well as
 * by the returned error. A base::Error is true on failure, so EXPECT_FALSE around a call means
 * that it succeeded. Many tests first plant a partial, damaged or newer store and then check that
 * Init either completes it or stops without touching the planted data. The expectations lean on
 * the order of steps inside Init: a refusal must come before the folders or records that a later
 * step would make.
 */
#include "internal/store/init.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/store_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "internal/store/records/commit.h"
#include "internal/store/records/config.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/records/refs.h"
#include "internal/store/ideas/workspace.h"
#include "internal/testing/store_test_fixture.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class InitTest : public testing_fixture::ProjectFolderTest {
 protected:
  InitTest() : ProjectFolderTest("Song Project") {}
  // With no name the result is the .tamsel folder itself, written with a trailing slash, because
  // joining an empty path component adds a separator.
  std::string store(const std::string& name = "") const { return (fs::path(project_) / ".tamsel" / name).string(); }
};

TEST_F(InitTest, NewStoreHasEveryFolderAndRecord) {
  base::Error err = Init(project_);
  ASSERT_FALSE(err) << err.message();
  for (const char* sub : {"refs", "objects/sha256", "commits", "manifests", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(store(sub))) << sub;
  }
  Config config;
  ASSERT_FALSE(store::readJSON(store("config.json"), config));
  EXPECT_EQ(config.FormatVersion, 1);
  EXPECT_EQ(config.ProjectName, "Song Project");
  // regex_match has to cover the whole text, so fractional seconds or a zone offset instead of Z
  // would fail.
  EXPECT_TRUE(std::regex_match(config.CreatedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << config.CreatedAt;
  EXPECT_TRUE(std::regex_match(config.LineageID, std::regex("plm_lineage_[0-9a-f]{32}"))) << config.LineageID;

  base::Result<ideaConfig> ideas = loadIdeaConfig(project_);
  ASSERT_TRUE(ideas.ok());
  EXPECT_EQ(ideas->Current, "main");
  ASSERT_EQ(ideas->Ideas.size(), 1u);
  EXPECT_EQ(ideas->Ideas[0].ID, "main");
  EXPECT_EQ(ideas->Ideas[0].Name, "Main");
  // Compared byte for byte, so the two-space indent and the final newline are part of what is
  // checked.
  EXPECT_EQ(readFile(store("workspace.json")), "{\n  \"current\": \"main\"\n}\n");
}

TEST_F(InitTest, ReopeningChangesNothingOnceTheMainFolderIsRecorded) {
  ASSERT_FALSE(Init(project_));
  const std::string config = readFile(store("config.json"));
  // This opening finds config.json in place and takes the ensureConfig branch instead of building
  // a fresh record, so the lineage made by the first opening has to survive.
  ASSERT_FALSE(Init(project_));  // the first repair records the main project folder
  EXPECT_EQ(readFile(store("config.json")), config);
  base::Result<ideaConfig> ideas = loadIdeaConfig(project_);
  ASSERT_TRUE(ideas.ok());
  EXPECT_EQ(ideas->Ideas[0].ProjectRoot, project_);

  // The snapshots are taken after the second opening, since that one may still rewrite ideas.json;
  // from here on all three files must stay identical.
  const std::string ideasText = readFile(store("ideas.json"));
  const std::string workspaceText = readFile(store("workspace.json"));
  ASSERT_FALSE(Init(project_));
  EXPECT_EQ(readFile(store("config.json")), config);
  EXPECT_EQ(readFile(store("ideas.json")), ideasText);
  EXPECT_EQ(readFile(store("workspace.json")), workspaceText);
}

TEST_F(InitTest, NewerStoreFormatIsRefusedBeforeAnythingChanges) {
  const std::string text = "{\"formatVersion\": 2, \"projectName\": \"x\"}";
  writeFile(store("config.json"), text);
  base::Error err = Init(project_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(kNewerStoreFormat));
  EXPECT_EQ(err.message(),
            "This project was saved by a newer version of Pelmo (store format 2; this version understands up to 1). "
            "Update Pelmo on this computer to open it here.");
  EXPECT_EQ(readFile(store("config.json")), text);
  // checkStoreFormat runs before the loop that makes the subfolders, so a refused store gains
  // neither refs nor ideas.json.
  EXPECT_FALSE(fs::exists(store("refs")));
  EXPECT_FALSE(fs::exists(store("ideas.json")));
}

TEST_F(InitTest, MalformedConfigFailsAndIsKept) {
  writeFile(store("config.json"), "{\"formatVersion\": ");
  EXPECT_TRUE(Init(project_));
  // A config that can't be parsed must not be replaced by a fresh one, which would give the
  // project a new lineage.
  EXPECT_EQ(readFile(store("config.json")), "{\"formatVersion\": ");
}

TEST_F(InitTest, MissingFieldsAreFilledAndOthersKept) {
  // Format version 0 stands for a missing one and lineageId is absent: both are filled in, while
  // the name and creation time must come through unchanged.
  writeFile(store("config.json"),
            "{\"formatVersion\": 0, \"projectName\": \"Old Name\", \"createdAt\": \"2020-01-02T03:04:05Z\"}");
  ASSERT_FALSE(Init(project_));
  Config config;
  ASSERT_FALSE(store::readJSON(store("config.json"), config));
  EXPECT_EQ(config.FormatVersion, 1);
  EXPECT_EQ(config.ProjectName, "Old Name");
  EXPECT_EQ(config.CreatedAt, "2020-01-02T03:04:05Z");
  // The prefix has 12 characters and the random part 32, so 44 in all.
  EXPECT_EQ(config.LineageID.size(), std::string("plm_lineage_").size() + 32);
}

TEST_F(InitTest, RefusesToStartNewHistoryOverSavedOnes) {
  ASSERT_FALSE(Init(project_));
  Commit commit;
  commit.IdeaID = "main";
  commit.Message = "first";
  // The ID is computed while commit.ID is still empty and stored afterwards; the same value then
  // names the file.
  base::Result<std::string> id = commitID(commit);
  ASSERT_TRUE(id.ok());
  commit.ID = *id;
  ASSERT_FALSE(store::writeJSON(commitPath(project_, commit.ID), commit));
  // Without config.json Init goes down the path for a new store, where refuseEmptiedStore finds
  // the saved commit and stops before a new lineage is written.
  fs::remove(store("config.json"));
  base::Error err = Init(project_);
  EXPECT_TRUE(err.is(kEmptiedStore));
  EXPECT_FALSE(fs::exists(store("config.json")));

  // A checkpoint that cannot be read stops the opening before anything is created.
  fs::remove_all(store());
  writeFile(store("commits/" + std::string(64, 'a') + ".json"), "{\"id\": ");
  EXPECT_TRUE(Init(project_));
  EXPECT_FALSE(fs::exists(store("config.json")));

  fs::remove_all(store());
  // Here only the visible pelmo folder holds data: an object whose 64-character name (4 + 60) sits
  // under its first two pairs, ab/cd. Init has already made an empty .tamsel by the time it
  // refuses, so the message speaks of a folder that is missing or empty.
  writeFile(fs::path(project_) / "pelmo/objects/sha256/ab/cd" / (std::string("abcd") + std::string(60, '0')), "x");
  err = Init(project_);
  EXPECT_TRUE(err.is(kEmptiedStore));
  EXPECT_NE(err.message().find("the .tamsel folder is missing or empty"), std::string::npos);
  EXPECT_FALSE(fs::exists(store("config.json")));
}

TEST_F(InitTest, PathThatIsAFileIsNotADirectory) {
  const std::string file = (work_ / "song.als").string();
  writeFile(file, "x");
  EXPECT_EQ(Init(file).message(), file + " is not a directory");
}

TEST_F(InitTest, ConcurrentOpeningsOfOneFolderMakeOneStore) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and no lock is needed; i
  // is captured by value because the loop goes on changing it.
  std::vector<std::string> errors(6);
  for (size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&, i] { errors[i] = Init(project_).message(); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  Config config;
  ASSERT_FALSE(store::readJSON(store("config.json"), config));
  EXPECT_FALSE(config.LineageID.empty());
  base::Result<ideaConfig> ideas = loadIdeaConfig(project_);
  ASSERT_TRUE(ideas.ok());
  EXPECT_EQ(ideas->Ideas.size(), 1u);
  for (const auto& entry : fs::directory_iterator(store())) {
    // rfind with position 0 matches only at the start of the name, so npos means that no temporary
    // file was left at the top level of the store.
    EXPECT_EQ(entry.path().filename().string().rfind(".pelmo-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(InitTest, ConcurrentOpeningsFromSeveralProcessesMakeOneStore) {
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs no test teardown, destructors or exit handlers
    // that could remove the folder the other processes are using. Its exit code is the only
    // report: 0 for success, 1 for an error.
    if (child == 0) _exit(Init(project_) ? 1 : 0);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A further opening by the parent shows that what the children left together is a usable store
  // with a single idea.
  ASSERT_FALSE(Init(project_));
  base::Result<ideaConfig> ideas = loadIdeaConfig(project_);
  ASSERT_TRUE(ideas.ok());
  EXPECT_EQ(ideas->Ideas.size(), 1u);
  base::Result<Config> config = loadConfig(project_);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->FormatVersion, 1);
}

// The cases share one folder, so each blocker has to be cleared or completed before the next is
// planted; otherwise the earlier error would hide the later one.
TEST_F(InitTest, UnreadableLinkAndInterruptedRestoresStopTheOpening) {
  writeFile(store("repository.json"), "not json");
  // Only the beginning is compared, because the JSON reader's own message follows it.
  base::Error err = Init(project_);
  EXPECT_EQ(err.message().rfind("Pelmo can't read this alternate idea's link to its main project: ", 0), 0u)
      << err.message();
  fs::remove(store("repository.json"));

  writeFile(store("restore-destination.lock"), "{}");
  err = Init(project_);
  EXPECT_EQ(err.message(), project_ +
                               " is an unfinished restore: Pelmo stopped before every file was written. Restore the "
                               "snapshot into this folder again, or delete it.");
  // The .lock file stays in place; the .done file beside it marks the restore as complete, and the
  // opening goes through.
  writeFile(store("restore-destination.done"), "");
  EXPECT_FALSE(Init(project_));

  // A journal that names no phase and no folder is undone: nothing to put back, the record goes.
  writeFile(store("restore-journal.json"), "{}");
  EXPECT_FALSE(Init(project_));
  EXPECT_FALSE(fs::exists(store("restore-journal.json")));
  // Unlike the empty object above, a journal that can't be parsed gives no basis for undoing
  // anything, so the opening fails.
  writeFile(store("restore-journal.json"), "not json");
  err = Init(project_);
  EXPECT_EQ(err.message().rfind("read interrupted restore record: ", 0), 0u) << err.message();
}

TEST_F(InitTest, CacheRootThatIsALinkIsRefusedBeforeAnythingIsCreated) {
  fs::create_directories(home_ / "real-cache");
  fs::create_directory_symlink(home_ / "real-cache", home_ / "linked-cache");
  setenv("PELMO_OBJECT_CACHE_DIR", (home_ / "linked-cache").c_str(), 1);
  EXPECT_EQ(Init(project_).message(), "cloud cache root must be a real directory");
  // The cache lease is the first thing Init takes, before it looks at the project folder, so this
  // refusal leaves no .tamsel behind.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(InitTest, LineageOperations) {
  ASSERT_FALSE(Init(project_));
  base::Result<std::string> lineage = EnsureProjectLineageID(project_);
  ASSERT_TRUE(lineage.ok()) << lineage.error().message();
  EXPECT_EQ(lineage->rfind("plm_lineage_", 0), 0u);
  const std::string before = readFile(store("config.json"));
  // A blank lineage is accepted as a no-op, and surrounding spaces are trimmed before use, so
  // neither of these calls may alter config.json. A different value does replace the old one, also
  // trimmed.
  EXPECT_FALSE(SetProjectLineageID(project_, "   "));
  EXPECT_FALSE(SetProjectLineageID(project_, " " + *lineage + " "));
  EXPECT_EQ(readFile(store("config.json")), before);
  EXPECT_FALSE(SetProjectLineageID(project_, " plm_lineage_other "));
  base::Result<Config> config = loadConfig(project_);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->LineageID, "plm_lineage_other");
}

}  // namespace
}  // namespace store
