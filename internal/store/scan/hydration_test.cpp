/*
 * Exercises the hydration of compact downloads against real files in a temporary project folder. A
 * test first writes working files and a checkpoint, then a record naming some of them, and then
 * runs hydration either through Init, as opening a project does, or directly when the error text
 * matters. Outcomes are read back from disk: which objects exist, what the record still lists, and
 * whether it was touched at all. The record must name a checkpoint that is already stored, so
 * checkout comes before writeCache.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/sha256.h"
#include "internal/store/records/commit.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/durable.h"
#include "internal/store/init.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/refs.h"
#include "internal/store/scan/hydration.h"
#include "internal/testing/store_test_fixture.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// A compact download: the working files are in place, the checkpoint record is in the store, and
// checkout-cache.json lists the files whose objects the library lacks.
class HydrationTest : public testing_fixture::ProjectFolderTest {
 protected:
  HydrationTest() : ProjectFolderTest("Download") {}
  void SetUp() override {
    ProjectFolderTest::SetUp();
    // No record exists yet, so hydration has nothing to do in this run; tests that want it call
    // Init again after writeCache.
    ASSERT_FALSE(Init(project_));
  }

  // Writes the working files and a checkpoint listing them; returns the checkpoint id.
  std::string checkout(const std::map<std::string, std::string>& files) {
    // Only the commit goes into the store, no objects, which is what leaves the library incomplete
    // for hydration to fill.
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.ProjectRoot = "Download";
    std::vector<FileEntry> entries;
    for (const auto& [path, bytes] : files) {
      // A climbing path is listed in the commit but never written, so the test itself puts nothing
      // outside the project.
      if (path.find("..") == std::string::npos) writeFile(fs::path(project_) / path, bytes);
      entries.push_back({path, base::objectId(bytes), static_cast<int64_t>(bytes.size()), detectKind(path)});
    }
    c.Files = entries;
    // The id is computed from the commit, so every other field has to be set first.
    c.ID = commitID(c).value();
    EXPECT_FALSE(writeJSON(commitPath(project_, c.ID), c));
    return c.ID;
  }

  void writeCache(const std::string& checkpoint, const std::vector<checkoutCacheFileEntry>& entries, int version = 1) {
    writeFile(cachePath(), base::json::marshal(checkoutCache{version, checkpoint, entries}, base::json::Style::Indented).value());
  }
  static checkoutCacheFileEntry entry(const std::string& path, const std::string& bytes) {
    return {path, base::objectId(bytes), static_cast<int64_t>(bytes.size())};
  }
  std::string cachePath() const { return project_ + "/.tamsel/checkout-cache.json"; }
  // Tells only that an object file is there, not that its bytes match its name.
  bool stored(const std::string& bytes) const { return fs::exists(objectPath(project_, base::objectId(bytes))); }
};

TEST_F(HydrationTest, IntactFilesBecomeObjectsAndTheRecordGoes) {
  const std::string id = checkout({{"Song.als", "set"}, {"Samples/kick.wav", "kick"}});
  writeCache(id, {entry("Song.als", "set"), entry("Samples/kick.wav", "kick")});
  ASSERT_FALSE(Init(project_));
  EXPECT_TRUE(stored("set"));
  EXPECT_EQ(readFile(objectPath(project_, base::objectId("kick"))), "kick");
  EXPECT_FALSE(fs::exists(cachePath()));
  EXPECT_EQ(readFile(fs::path(project_) / "Samples/kick.wav"), "kick");  // the working file stays
  // Temporary copies are made directly in this folder, so a listing without subfolders is enough;
  // rfind gives 0 only for a name that begins with the prefix.
  for (const auto& e : fs::directory_iterator(project_ + "/.tamsel")) {
    EXPECT_NE(e.path().filename().string().rfind("hydrate-", 0), 0u) << e.path();
  }
}

TEST_F(HydrationTest, EditedFileStaysListedAndASecondCopyOfItsContentIsTried) {
  // a.wav and b.wav share one blob. The changed a.wav has 7 bytes against 4 listed and is passed
  // over, then b.wav supplies the object. Entries are dropped by blob, so both leave the record,
  // while c.wav (11 bytes against 12) and the missing d.wav stay.
  const std::string id = checkout({{"a.wav", "take"}, {"b.wav", "take"}, {"c.wav", "edited later"}, {"d.wav", "d"}});
  writeCache(id, {entry("a.wav", "take"), entry("b.wav", "take"), entry("c.wav", "edited later"), entry("d.wav", "d")});
  writeFile(fs::path(project_) / "a.wav", "changed");
  writeFile(fs::path(project_) / "c.wav", "changed too");
  fs::remove(fs::path(project_) / "d.wav");  // missing: tried again next time
  ASSERT_FALSE(Init(project_));
  EXPECT_TRUE(stored("take"));
  EXPECT_FALSE(stored("edited later"));
  checkoutCache left;
  ASSERT_FALSE(readJSON(cachePath(), left));
  EXPECT_EQ(left.Version, 1);
  EXPECT_EQ(left.CheckpointID, id);
  ASSERT_EQ(left.Files.size(), 2u);
  EXPECT_EQ(left.Files[0].Path, "c.wav");
  EXPECT_EQ(left.Files[1].Path, "d.wav");

  writeFile(fs::path(project_) / "d.wav", "d");
  ASSERT_FALSE(Init(project_));
  ASSERT_FALSE(readJSON(cachePath(), left));
  ASSERT_EQ(left.Files.size(), 1u);
  EXPECT_TRUE(stored("d"));

  // Nothing left to hydrate: the record is not rewritten.
  const auto before = fs::last_write_time(cachePath());
  const std::string bytes = readFile(cachePath());
  ASSERT_FALSE(Init(project_));
  EXPECT_EQ(readFile(cachePath()), bytes);
  // The time catches a rewrite with identical bytes, which comparing the content would miss.
  EXPECT_EQ(fs::last_write_time(cachePath()), before);
}

TEST_F(HydrationTest, BadRecordsFailBeforeAnythingChanges) {
  const std::string id = checkout({{"Song.als", "set"}});
  const std::string escaping = checkout({{"../escape.wav", "x"}});
  // setUp is deferred because each case changes the same project just before its own run.
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string error;
  };
  // Order matters: files left by one case are still there for the next. The corrupt object comes
  // last, since from then on stored("set") is true. In the size case "set" has 3 bytes and the
  // entry says 4, so the path and blob alone do not make a match.
  const std::vector<Case> cases = {
      {"entry outside the checkpoint", [&] { writeCache(id, {entry("Song.als", "set"), entry("Other.als", "x")}); },
       "compact checkout marker references a file outside its checkpoint"},
      {"entry with another size", [&] { writeCache(id, {{"Song.als", base::objectId("set"), 4}}); },
       "compact checkout marker references a file outside its checkpoint"},
      {"version 2", [&] { writeCache(id, {entry("Song.als", "set")}, 2); }, "unsupported compact checkout marker"},
      {"malformed checkpoint hash",
       [&] { writeCache("sha256:" + std::string(64, 'A'), {entry("Song.als", "set")}); },
       "unsupported compact checkout marker"},
      {"checkpoint path that climbs out", [&] { writeCache(escaping, {entry("../escape.wav", "x")}); },
       "invalid download file \"../escape.wav\""},
      {"record reached through a link",
       [&] {
         // The content does not matter, as the link is refused before the record is parsed.
         writeFile(work_ / "elsewhere.json", "{}");
         fs::create_symlink(work_ / "elsewhere.json", cachePath());
       },
       cachePath() + " is a link; Pelmo keeps a project's history only in real folders and files and does not "
                     "follow links inside its .tamsel folder. Put the real folder or file back in place of the link."},
      {"working file reached through a link",
       [&] {
         fs::remove(fs::path(project_) / "Song.als");
         // The target holds exactly the listed bytes, so the link is the sole reason for the
         // refusal.
         writeFile(work_ / "outside.als", "set");
         fs::create_symlink(work_ / "outside.als", fs::path(project_) / "Song.als");
         writeCache(id, {entry("Song.als", "set")});
       },
       "download path is a link: " + project_ + "/Song.als"},
      {"corrupt library object",
       [&] {
         // An object already in place is hashed again, so a file under the right name with other
         // bytes is found out.
         writeFile(objectPath(project_, base::objectId("set")), "not the set");
         writeCache(id, {entry("Song.als", "set")});
       },
       "compact checkout contains a corrupt original object"},
  };
  for (const Case& c : cases) {
    // Removes a link itself, not its target, and is no error when nothing is there.
    fs::remove(cachePath());
    c.setUp();
    // For a linked record the empty string turns off the comparison below.
    const std::string before = fs::is_symlink(cachePath()) ? "" : readFile(cachePath());
    EXPECT_EQ(hydrateDownloadCheckout(project_).message(), c.error) << c.name;
    // The corrupt case is exempt because its setUp put that object there.
    EXPECT_FALSE(stored("set") && c.error != "compact checkout contains a corrupt original object") << c.name;
    if (!before.empty()) {
      EXPECT_EQ(readFile(cachePath()), before) << c.name;
    }
  }
}

TEST_F(HydrationTest, IdeaFolderThatSharesTheMainStoreIsNoCompactCheckout) {
  const std::string idea = (work_ / "Download - Chorus").string();
  ASSERT_FALSE(writeRepositoryConfig(idea, project_ + "/.tamsel"));
  // The shared store is refused before the record is read, so an empty JSON object will do.
  writeFile(idea + "/.tamsel/checkout-cache.json", "{}");
  EXPECT_EQ(hydrateDownloadCheckout(idea).message(), "compact checkout cannot reference an external repository");
}

}  // namespace
}  // namespace store
