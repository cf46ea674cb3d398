#include "internal/store/scan/history_objects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "internal/store/objects/objects.h"
#include "internal/store/init.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/scan/project_scan.h"
#include "internal/testing/store_test_fixture.h"
#include "internal/store/restore/repository_copy.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

class HistoryObjectsTest : public testing_fixture::StoreFixture {};

TEST_F(HistoryObjectsTest, GathersObjectsOfEveryCheckpoint) {
  std::string one = storeCommit(root_, {{"a.wav", "kick"}, {"b.wav", "snare"}}, "one");
  std::string two = storeCommit(root_, {{"c.wav", "kick"}, {"d.wav", "hat"}}, "two");
  auto objects = projectHistoryObjects(root_);
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  ASSERT_EQ(objects->size(), 3u);
  const auto& kick = objects->at(base::objectId("kick"));
  EXPECT_EQ(kick.Kind, "blob");
  EXPECT_EQ(kick.Size, 4);
  // Records are read in name order; the record read last names a shared object.
  EXPECT_EQ(kick.Name, one < two ? "c.wav" : "a.wav");
  EXPECT_TRUE(kick.LocalPath.empty());
}

TEST_F(HistoryObjectsTest, InconsistentSizesAndDamagedRecordsStopTheGathering) {
  std::string first = storeCommit(root_, {{"a.wav", "kick"}}, "one");
  Commit c = LoadCommit(root_, first).value();
  (*c.Files)[0].Size = 99;
  c.Message = "two";
  c.ID = commitID(c).value();
  ASSERT_FALSE(writeJSON(commitPath(root_, c.ID), c));
  auto inconsistent = projectHistoryObjects(root_);
  ASSERT_FALSE(inconsistent.ok());
  EXPECT_EQ(inconsistent.error().message(), "inconsistent checkpoint original size");

  fs::remove(commitPath(root_, c.ID));
  // A record whose content no longer hashes to its name.
  std::string text = readFile(commitPath(root_, first));
  writeFile(commitPath(root_, first), text.replace(text.find("\"one\""), 5, "\"uno\""));
  auto damaged = projectHistoryObjects(root_);
  ASSERT_FALSE(damaged.ok());
  const std::string uno = readFile(commitPath(root_, first));
  std::string canonical = checkpointHashBytes(uno).value();
  EXPECT_EQ(damaged.error().message(), "checkpoint " + first.substr(7, 12) +
                                           " could not be read; the project history may be damaged: checkpoint "
                                           "checksum mismatch: got " +
                                           base::objectId(canonical));

  fs::remove_all(root_ + "/.tamsel/commits");
  EXPECT_TRUE(projectHistoryObjects(root_).error().is(base::kNotFound));
}

TEST_F(HistoryObjectsTest, RecordIsCheckedAgainstItsOwnBytes) {
  std::string id = storeCommit(root_, {{"a.wav", "kick"}}, "one");
  const std::string path = commitPath(root_, id);
  const std::string written = readFile(path);

  // A field this version does not know, written by another version with the id computed over
  // the file's own bytes: the record is sound and must load.
  std::string newer = written;
  newer.insert(newer.rfind('}'), ",\n  \"futureField\": {\"b\": [1.50, \"\\u00e9\"]}\n");
  const std::string newerID = base::objectId(checkpointHashBytes(newer).value());
  newer.replace(newer.find(id), id.size(), newerID);
  writeFile(commitPath(root_, newerID), newer);
  auto loaded = validatedCloudStorageCommit(root_, newerID);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->ID, newerID);
  EXPECT_EQ(projectHistoryObjects(root_).value().size(), 1u);
  fs::remove(commitPath(root_, newerID));

  // A record whose "id" names another checkpoint, under the right name: the bytes hash to the
  // name (the id value is blanked), but the record claims another identity.
  std::string other = written;
  other.replace(other.find(id), id.size(), "sha256:" + std::string(64, 'a'));
  writeFile(path, other);
  auto mismatch = validatedCloudStorageCommit(root_, id);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), "cloud checkpoint identity mismatch");

  // A record that is no longer an object with one id.
  writeFile(path, "{\"ID\": \"x\", \"id\": \"" + id + "\"}");
  EXPECT_EQ(validatedCloudStorageCommit(root_, id).error().message(),
            "checkpoint record " + path + " is unreadable: more than one id");
}

TEST_F(HistoryObjectsTest, MigratesLegacyObjectsAndRemovesThemOnlyWhenAsked) {
  std::string legacy = placeObject(root_ + "/.tamsel/objects/sha256", "old kick", true);
  std::string damagedLegacy = placeObject(root_ + "/.tamsel/objects/sha256", "old hat", true);
  writeFile(damagedLegacy, "old hax");
  storeCommit(root_, {{"kick.wav", "old kick"}, {"hat.wav", "old hat"}, {"gone.wav", "gone"}});

  ASSERT_FALSE(migrateProjectObjectsChecked(root_, false));
  std::string id = base::objectId("old kick");
  EXPECT_EQ(readFile(objectPath(root_, id)), "old kick");
  EXPECT_TRUE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(objectPath(root_, base::objectId("old hat"))));

  fs::remove(damagedLegacy);
  ASSERT_FALSE(migrateProjectObjectsChecked(root_, true));
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(readFile(objectPath(root_, id)), "old kick");
}

// Opening the store migrates each record's objects once, notes it in the store, and after that
// looks only at records it has not met and at objects it found nowhere before.
TEST_F(HistoryObjectsTest, OpeningTheStoreMigratesWhatItHasNotMetBefore) {
  const std::string legacyPlace = root_ + "/.tamsel/objects/sha256";
  ASSERT_FALSE(Init(root_));
  placeObject(legacyPlace, "old kick", true);
  const std::string first = storeCommit(root_, {{"kick.wav", "old kick"}, {"gone.wav", "gone"}}, "one");
  ASSERT_FALSE(Init(root_));
  EXPECT_EQ(readFile(objectPath(root_, base::objectId("old kick"))), "old kick");
  const std::string note = readFile(root_ + "/.tamsel/" + kMigratedRecordsFileName);
  EXPECT_NE(note.find(first.substr(7)), std::string::npos) << note;
  EXPECT_NE(note.find(base::objectId("gone")), std::string::npos) << note;

  struct Step {
    const char* name;
    std::function<void()> change;
    std::string bytes;  // what the next opening must bring into the library
  };
  const Step steps[] = {
      {"a record written by another program",
       [&] {
         placeObject(legacyPlace, "old hat", true);
         storeCommit(root_, {{"hat.wav", "old hat"}}, "two");
       },
       "old hat"},
      {"an object found nowhere before, downloaded since",
       [&] { placeObject(path("cache"), "gone", false); }, "gone"},
      {"a damaged note",
       [&] {
         fs::remove(objectPath(root_, base::objectId("old kick")));
         writeFile(root_ + "/.tamsel/" + kMigratedRecordsFileName, "{not json");
       },
       "old kick"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    ASSERT_FALSE(Init(root_));
    EXPECT_EQ(readFile(objectPath(root_, base::objectId(step.bytes))), step.bytes);
  }

  // A noted record is not read again: damaging it no longer stops the opening, while a new
  // damaged record still does.
  writeFile(commitPath(root_, first), "{not json");
  EXPECT_FALSE(Init(root_));
  const std::string third = storeCommit(root_, {{"x.wav", "x"}}, "three");
  writeFile(commitPath(root_, third), "{not json");
  base::Error err = Init(root_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("the project history may be damaged"), std::string::npos) << err.message();
}

// The note of migrated records is this computer's bookkeeping: it lives in the store folder, so
// the library holds content only, the same on every computer of the project. A note an older
// version left at the top of the library is still read, is never reported as a file of the
// producer's, and goes once the store has its own. A note of another library is not trusted.
TEST_F(HistoryObjectsTest, TheNoteOfMigratedRecordsLivesInTheStoreFolder) {
  ASSERT_FALSE(Init(root_));
  const std::string first = storeCommit(root_, {{"kick.wav", "kick"}}, "one");
  ASSERT_FALSE(Init(root_));
  const std::string inStore = root_ + "/.tamsel/" + kMigratedRecordsFileName;
  const std::string inLibrary = root_ + "/pelmo/" + kMigratedRecordsFileName;
  ASSERT_TRUE(fs::exists(inStore));
  for (const auto& entry : fs::directory_iterator(root_ + "/pelmo")) {
    EXPECT_TRUE(entry.is_directory()) << entry.path() << ": the library's top holds no file";
  }

  // A library as an older version left it: the note at its top, none in the store.
  fs::rename(inStore, inLibrary);
  auto scanned = scanStatus(root_);
  ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  EXPECT_EQ(scanned->notices, std::vector<std::string>{});
  writeFile(root_ + "/pelmo/take.wav", "t");
  scanned = scanStatus(root_);
  ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  ASSERT_EQ(scanned->notices.size(), 1u);
  EXPECT_NE(scanned->notices[0].find("folder: pelmo/take.wav."), std::string::npos) << scanned->notices[0];
  fs::remove(root_ + "/pelmo/take.wav");
  // It is read: the record it notes is not read again, so damaging it stops nothing.
  writeFile(commitPath(root_, first), "{not json");
  EXPECT_FALSE(Init(root_));
  storeCommit(root_, {{"hat.wav", "hat"}}, "two");
  ASSERT_FALSE(Init(root_));
  EXPECT_TRUE(fs::exists(inStore));
  EXPECT_FALSE(fs::exists(inLibrary)) << "the store's own note replaces it";
  EXPECT_FALSE(Init(root_));

  // The library replaced by a copy (a store beside another library): the note is not trusted,
  // so every record is read again, the damaged one too.
  fs::rename(root_ + "/pelmo", root_ + "/pelmo-moved");
  fs::copy(root_ + "/pelmo-moved", root_ + "/pelmo", fs::copy_options::recursive);
  base::Error err = Init(root_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("the project history may be damaged"), std::string::npos) << err.message();
}

TEST_F(HistoryObjectsTest, CopiesAStoreWithTheObjectsItsHistoryNeeds) {
  hashBytesAndMaybeStore(root_, "kick", true).value();
  placeObject(path("library"), "pad", false);
  std::string original = hashBytesAndMaybeStore(root_, "as saved", true).value();
  Commit c;
  c.CreatedAt = "2026-05-11T09:30:00Z";
  c.ProjectRoot = "project";
  c.Files = std::vector<FileEntry>{{"a.wav", base::objectId("kick"), 4, "audio/wav"},
                                   {"p.wav", base::objectId("pad"), 3, "audio/wav"}};
  AbletonSetEntry set;
  set.Path = "Song.als";
  set.Blob = base::objectId("kick");
  set.OriginalBlob = original;
  set.OriginalSize = 8;
  c.AbletonSets = std::vector<AbletonSetEntry>{set};
  c.ID = commitID(c).value();
  ASSERT_FALSE(writeJSON(commitPath(root_, c.ID), c));
  ASSERT_FALSE(writeRef(root_, "main", c.ID));

  std::string dest = path("export");
  fs::create_directories(dest);
  auto err = copyRepository(root_, dest);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(readFile(dest + "/.tamsel/refs/main"), c.ID + "\n");
  EXPECT_TRUE(fs::exists(commitPath(dest, c.ID)));
  EXPECT_EQ(readFile(objectPath(dest, base::objectId("kick"))), "kick");
  EXPECT_EQ(readFile(objectPath(dest, base::objectId("pad"))), "pad");
  EXPECT_EQ(readFile(objectPath(dest, original)), "as saved");

  // Copying a store onto itself does nothing.
  EXPECT_FALSE(copyRepository(root_, root_));
}

}  // namespace
}  // namespace store
