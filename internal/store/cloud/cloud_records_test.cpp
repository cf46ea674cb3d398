/*
 * Checks the cloud link, the transfer journal and ref normalisation against real files in a
 * temporary project folder. Tests save through the public functions, then compare both the loaded
 * record and the raw file text, so that key order, omitted fields and file mode are pinned too.
 * Time comes from a fake clock that moves only when a test advances it, which makes the stamps
 * exact. The journal tests also count flushes, since where a save lands depends on what changed
 * since the last flushed one.
 */
#include "internal/store/cloud/cloud_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/init.h"
#include "internal/store/records/config.h"
#include "internal/testing/idea_folders.h"
#include "internal/testing/syscall_counts.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class CloudRecordsTest : public ::testing::Test {
 protected:
  // Points HOME into the temporary folder, so lookups through that variable stay inside the test's
  // own tree, and freezes the store's time before any record is stamped.
  void SetUp() override {
    fs::create_directories(dir_.path() / "project");
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    clock_.set(base::fromUnixSeconds(1778491800));  // 2026-05-11T09:30:00Z
    setStoreClock(&clock_);
  }
  // The store holds a plain pointer to clock_, a member of this fixture, so it must be let go
  // before the fixture is destroyed.
  void TearDown() override { setStoreClock(nullptr); }

  // LinkedAt stays empty, so SaveCloudRemote stamps it. The optional fields stay unset too and
  // must not show up in the file.
  CloudRemote link() const {
    CloudRemote remote;
    remote.ProjectID = "proj_1";
    remote.OwnerUsername = "ana";
    remote.ProjectSlug = "song";
    remote.ProjectName = "Song";
    remote.Visibility = "private";
    return remote;
  }

  std::string root() const { return (dir_.path() / "project").string(); }

  TempDir dir_;
  base::FakeClock clock_;
};

TEST_F(CloudRecordsTest, LinkIsOneCompactOwnerOnlyLineInTheOpenedStore) {
  // A folder never saved before gets its store and a lineage id when its caller opens it.
  ASSERT_FALSE(Init(root()));
  // A base::Error converts to true when it holds a failure, so ASSERT_FALSE around a call here
  // means that the call succeeded.
  ASSERT_FALSE(SaveCloudRemote(root(), link()));
  auto config = loadConfig(root());
  ASSERT_TRUE(config.ok()) << config.error().message();
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // id is not fixed.
  EXPECT_EQ(config->LineageID.rfind("plm_lineage_", 0), 0u);

  const std::string path = root() + "/.tamsel/remote.json";
  // Comparing the whole text pins the key order, the absence of spaces, the omission of empty
  // optional fields and the single closing newline.
  EXPECT_EQ(readFile(path),
            "{\"projectId\":\"proj_1\",\"ownerUsername\":\"ana\",\"projectSlug\":\"song\",\"projectName\":\"Song\","
            "\"visibility\":\"private\",\"linkedAt\":\"2026-05-11T09:30:00Z\"}\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later save keeps the first link time.
  clock_.advance(std::chrono::hours(1));
  auto loaded = LoadCloudRemote(root());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  (*loaded)->ProjectName = "Song 2";
  // The loaded link already carries its linkedAt, and only an empty one is filled, so this save at
  // 10:30 leaves 09:30 in place.
  ASSERT_FALSE(SaveCloudRemote(root(), **loaded));
  auto again = LoadCloudRemote(root());
  EXPECT_EQ((*again)->LinkedAt, "2026-05-11T09:30:00Z");
  EXPECT_EQ((*again)->ProjectName, "Song 2");
}

// A compact cloud write goes through a ".cloud-storage-<n>" temporary, which Init sweeps like
// the store's own ".pelmo-<n>.tmp" once a killed writer left it.
TEST_F(CloudRecordsTest, CompactWritesUseTheirOwnTemporaryName) {
  // This save runs before the hook is installed, so only the second save's temporary is recorded.
  ASSERT_FALSE(SaveCloudRemote(root(), link()));
  const std::string store = root() + "/.tamsel";
  std::vector<std::string> temporaries;
  {
    // Just before the rename the temporary still lies in the store folder under its own name,
    // which makes this the moment to list it. Returning 0 lets the write go on, as the save's
    // success below shows.
    platform::ScopedFaultHook hook([&](platform::FaultPoint p) {
      if (p != platform::FaultPoint::kAtomicRename) return 0;
      for (const auto& entry : fs::directory_iterator(store)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".cloud-storage-", 0) == 0) temporaries.push_back(name);
      }
      return 0;
    });
    ASSERT_FALSE(SaveCloudRemote(root(), link()));
  }
  ASSERT_EQ(temporaries.size(), 1u) << "the link's write, and nothing else";
  // The prefix ".cloud-storage-" is 15 characters long, so the search starts right behind it and
  // finds nothing when only digits follow.
  EXPECT_EQ(temporaries[0].find_first_not_of("0123456789", 15), std::string::npos) << temporaries[0];
}

TEST_F(CloudRecordsTest, MissingAndDamagedRecords) {
  auto remote = LoadCloudRemote(root());
  ASSERT_TRUE(remote.ok());
  EXPECT_FALSE(remote->has_value());
  auto journal = LoadCloudSyncJournal(root());
  ASSERT_TRUE(journal.ok());
  EXPECT_FALSE(journal->has_value());
  // Clearing a journal that was never written counts as success, so callers need not look for one
  // first.
  EXPECT_FALSE(ClearCloudSyncJournal(root()));

  // The link is cut off in the middle, while the journal is valid JSON of the wrong shape, an
  // array instead of an object. Both must come back as errors and not as nullopt, or a damaged
  // link would pass for an unlinked folder.
  writeFile(root() + "/.tamsel/remote.json", "{\"projectId\":");
  writeFile(root() + "/.tamsel/sync-journal.json", "[]");
  EXPECT_FALSE(LoadCloudRemote(root()).ok());
  EXPECT_FALSE(LoadCloudSyncJournal(root()).ok());
  // Nothing is repaired or removed.
  EXPECT_EQ(readFile(root() + "/.tamsel/remote.json"), "{\"projectId\":");

  // A path that names a file must fail as such and not be reported as a folder without a link.
  auto notFolder = LoadCloudRemote(root() + "/.tamsel/remote.json");
  ASSERT_FALSE(notFolder.ok());
  EXPECT_NE(notFolder.error().message().find("is not a directory"), std::string::npos);
}

TEST_F(CloudRecordsTest, MarksNeedTheLink) {
  struct Case {
    const char* name;
    std::function<base::Error(const std::string&)> mark;
    const char* unlinked;  // message without a link, "" for success
  };
  // Version 0 returns before the link is loaded, so it succeeds even without one. The repair scan
  // has its own message because it treats a missing link like one that names another project.
  const std::vector<Case> cases = {
      {"sync", [](const std::string& r) { return MarkCloudSync(r, {}); }, "project is not linked to a cloud project"},
      {"metadata", [](const std::string& r) { return MarkCloudSemanticMetadataSynced(r, 3); },
       "project is not linked to a cloud project"},
      {"metadata 0", [](const std::string& r) { return MarkCloudSemanticMetadataSynced(r, 0); }, ""},
      {"repair", [](const std::string& r) { return MarkCloudRepairScan(r, "proj_1", "repair_needed", "c1"); },
       "cloud project changed during repair scan"},
  };
  for (const Case& c : cases) {
    base::Error err = c.mark(root());
    EXPECT_EQ(err.ok() ? "" : err.message(), c.unlinked) << c.name;
  }
  // A mark changes an existing link and must not create one when it fails.
  EXPECT_FALSE(fs::exists(root() + "/.tamsel/remote.json"));

  ASSERT_FALSE(SaveCloudRemote(root(), link()));
  clock_.advance(std::chrono::seconds(90));
  // The padded name and head show that refs are normalised before they are stored. The clock
  // stands 90 seconds after the link was made, hence 09:31:30 in lastSyncAt below.
  ASSERT_FALSE(MarkCloudSync(root(), {{" main ", " sha256:a ", ""}, {"idea-0123456789abcdef", "", "Chorus"}}));
  ASSERT_FALSE(MarkCloudSemanticMetadataSynced(root(), 2));
  ASSERT_FALSE(MarkCloudRepairScan(root(), "proj_1", "repair_needed", "c1"));
  const std::string before = readFile(root() + "/.tamsel/remote.json");
  // The link names proj_1, so a position for proj_2 is refused and the file must stay the same
  // byte for byte.
  base::Error other = MarkCloudRepairScan(root(), "proj_2", "done", "");
  EXPECT_EQ(other.message(), "cloud project changed during repair scan");
  EXPECT_EQ(readFile(root() + "/.tamsel/remote.json"), before);

  auto remote = LoadCloudRemote(root());
  ASSERT_TRUE(remote.ok() && remote->has_value());
  EXPECT_EQ((*remote)->LastSyncAt, "2026-05-11T09:31:30Z");
  EXPECT_EQ((*remote)->SemanticMetadataVersion, 2);
  EXPECT_EQ((*remote)->RepairScanStatus, "repair_needed");
  ASSERT_EQ((*remote)->LastSyncedRefs.size(), 2u);
  // Refs are stored in byte order, not in the order given: "idea-..." sorts before "main", so the
  // second ref passed comes first.
  EXPECT_EQ((*remote)->LastSyncedRefs[0].Name, "idea-0123456789abcdef");
  EXPECT_EQ((*remote)->LastSyncedRefs[1].HeadID, "sha256:a");
}

TEST_F(CloudRecordsTest, JournalKeepsItsFirstStartAcrossRebuiltRecords) {
  CloudSyncJournal journal;
  journal.ID = "sync_1";
  journal.ProjectID = "proj_1";
  journal.Stage = "planning";
  ASSERT_FALSE(SaveCloudSyncJournal(root(), journal));
  // The engines rebuild the record for each save; the stamp must not move with them.
  clock_.advance(std::chrono::minutes(5));
  journal.Stage = "uploading";
  journal.CompletedBytes = 5;
  // A 10-byte object in parts of 8, with part 1 stored and 2 bytes still to send. The ETag
  // contains its own quotation marks, so the round trip also covers escaping.
  journal.MultipartUploads = {{"sha256:x", "blob", 10, "", "", "up1", 8, {{1, 8, "\"e1\""}}}};
  ASSERT_FALSE(SaveCloudSyncJournal(root(), journal));
  EXPECT_TRUE(journal.StartedAt.empty());  // the caller's record is not stamped

  const std::string text = readFile(root() + "/.tamsel/sync-journal.json");
  EXPECT_EQ(text.rfind("{\n  \"id\": \"sync_1\",\n", 0), 0u) << text;
  auto loaded = LoadCloudSyncJournal(root());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->StartedAt, "2026-05-11T09:30:00Z");
  EXPECT_EQ((*loaded)->UpdatedAt, "2026-05-11T09:35:00Z");
  ASSERT_EQ((*loaded)->MultipartUploads.size(), 1u);
  EXPECT_EQ((*loaded)->MultipartUploads[0].CompletedParts[0].ETag, "\"e1\"");

  // Another transfer starts its own clock.
  journal.ID = "sync_2";
  ASSERT_FALSE(SaveCloudSyncJournal(root(), journal));
  // The id on disk is still sync_1, so its start is not taken over and the new transfer gets the
  // current time, 09:35.
  EXPECT_EQ((*LoadCloudSyncJournal(root()))->StartedAt, "2026-05-11T09:35:00Z");
  ASSERT_FALSE(ClearCloudSyncJournal(root()));
  EXPECT_FALSE(fs::exists(root() + "/.tamsel/sync-journal.json"));
}

// A stage's progress writes flush nothing: the flushed journal keeps what a recovery reads, and
// the progress copy beside it what the status shows. What a recovery reads is flushed each time.
TEST_F(CloudRecordsTest, ProgressOfAStageIsWrittenBesideTheFlushedJournal) {
  const std::string journalPath = root() + "/.tamsel/sync-journal.json";
  const std::string progressPath = root() + "/.tamsel/sync-progress.json";
  // Reads as a caller would, from the progress copy or the journal, whichever the load picks. A
  // failed load gives an empty record, so the checks that follow fail instead of reading an empty
  // optional.
  auto stored = [&] {
    auto loaded = LoadCloudSyncJournal(root());
    EXPECT_TRUE(loaded.ok() && loaded->has_value());
    return loaded.ok() && loaded->has_value() ? **loaded : CloudSyncJournal{};
  };
  struct Case {
    const char* direction;
    const char* stage;
    bool stepsFlushed;  // a pull's rewrite tells its recovery how far it got by its steps
  };
  const Case cases[] = {{"upload", "uploading", false}, {"download", "planning", false}, {"download", "materializing", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    CloudSyncJournal journal;
    // The id differs for each case, so the first save of a case changes a recovery field and is
    // flushed rather than sent to the progress copy left from the case before.
    journal.ID = std::string("t_") + c.direction + c.stage;
    journal.ProjectID = "proj_1";
    journal.Direction = c.direction;
    journal.Stage = c.stage;
    journal.StageCompleted = 1;
    journal.StageTotal = 7;
    ASSERT_FALSE(SaveCloudSyncJournal(root(), journal));
    const std::string flushed = readFile(journalPath);

    journal.CompletedBytes = 40;
    journal.StageDetail = "3 transfers active";
    journal.StageCompleted = 2;
    {
      testing_support::SyscallCounter counter;
      ASSERT_FALSE(SaveCloudSyncJournal(root(), journal));
      // A flushed save syncs twice, once for the temporary file and once for its folder after the
      // rename. The progress copy syncs neither.
      EXPECT_EQ(counter.counts().syncs, c.stepsFlushed ? 2 : 0) << counter.counts().describe();
      EXPECT_EQ(readFile(journalPath) == flushed, !c.stepsFlushed);
    }
    EXPECT_EQ(stored().CompletedBytes, 40);
    EXPECT_EQ(stored().StageCompleted, 2);
    EXPECT_EQ(stored().StageDetail, "3 transfers active");

    // Bytes alone never need a flush.
    journal.CompletedBytes = 80;
    // In the materializing case the save above flushed step 2, so now only the bytes differ and
    // even this stage writes to the progress copy.
    const std::string before = readFile(journalPath);
    {
      testing_support::SyscallCounter counter;
      ASSERT_FALSE(SaveCloudSyncJournal(root(), journal));
      EXPECT_EQ(counter.counts().syncs, 0) << counter.counts().describe();
    }
    EXPECT_EQ(readFile(journalPath), before);
    EXPECT_EQ(stored().CompletedBytes, 80);

    // A recovery field (the session to resume) goes into the flushed journal at once, with the
    // progress; the copy of the journal before goes.
    journal.UploadSessionID = "session_1";
    ASSERT_FALSE(SaveCloudSyncJournal(root(), journal));
    EXPECT_NE(readFile(journalPath).find("session_1"), std::string::npos);
    EXPECT_NE(readFile(journalPath).find("\"completedBytes\": 80"), std::string::npos);
    EXPECT_FALSE(fs::exists(progressPath));
    EXPECT_EQ(stored().UploadSessionID, "session_1");
  }

  // A copy that is damaged (a power loss may leave it so) or belongs to another journal is passed
  // over: the flushed journal is read.
  CloudSyncJournal flushedJournal = stored();
  // Three copies to reject: text cut off in the middle, a whole record with another id, and the
  // real journal with only its session changed. The last shows that a matching id is not enough:
  // one differing recovery field rules the copy out.
  for (const std::string& copy : {std::string("{\"id\": \"t_down"), std::string("{\"id\":\"other\",\"stage\":\"x\"}"),
                                 readFile(journalPath).replace(readFile(journalPath).find("session_1"), 9, "session_2")}) {
    SCOPED_TRACE(copy.substr(0, 40));
    writeFile(progressPath, copy);
    EXPECT_EQ(stored().UploadSessionID, "session_1");
    EXPECT_EQ(stored().ID, flushedJournal.ID);
  }

  // A journal put there by another writer is not this process's flushed one: the next save of
  // the same fields flushes again.
  CloudSyncJournal outside = flushedJournal;
  outside.CompletedBytes = 1;
  // Only the byte count differs from the flushed journal, so this save goes to the progress copy
  // and the journal file keeps its 80 bytes.
  ASSERT_FALSE(SaveCloudSyncJournal(root(), outside));
  const std::string copied = readFile(journalPath);
  fs::remove(journalPath);
  // The text is the same but the file is a new one, so its status no longer matches the one
  // remembered from the last flush.
  writeFile(journalPath, copied);
  outside.CompletedBytes = 2;
  ASSERT_FALSE(SaveCloudSyncJournal(root(), outside));
  EXPECT_NE(readFile(journalPath), copied);
  // The earlier copy says 1 and agrees in every recovery field, so it would be read if the flush
  // had not removed it.
  EXPECT_EQ(stored().CompletedBytes, 2);

  ASSERT_FALSE(ClearCloudSyncJournal(root()));
  EXPECT_FALSE(fs::exists(journalPath));
  EXPECT_FALSE(fs::exists(progressPath));
  auto none = LoadCloudSyncJournal(root());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(CloudRecordsTest, IdeaFolderSharesTheMainLinkAndJournal) {
  ASSERT_FALSE(Init(root()));
  ASSERT_FALSE(SaveCloudRemote(root(), link()));
  const std::string idea = (dir_.path() / "Song Idea").string();
  ASSERT_FALSE(testing_support::makeAlternateIdeaFolder(root(), idea, "idea-0123456789abcdef", "Chorus"));
  auto remote = LoadCloudRemote(idea);
  ASSERT_TRUE(remote.ok() && remote->has_value());
  EXPECT_EQ((*remote)->ProjectID, "proj_1");
  CloudSyncJournal journal;
  journal.ID = "sync_1";
  // Saved through the idea folder's path, the journal must land in the main project's store, since
  // both folders resolve to the same one.
  ASSERT_FALSE(SaveCloudSyncJournal(idea, journal));
  EXPECT_TRUE(fs::exists(root() + "/.tamsel/sync-journal.json"));
  EXPECT_FALSE(fs::exists(idea + "/.tamsel/sync-journal.json"));
}

TEST(CloudRefNormalisation, TrimsDropsOneEntryPerNameAndSorts) {
  const std::vector<CloudRef> refs = {
      {" b ", "sha256:1", ""},
      {"a", " sha256:2 ", ""},
      {"  ", "sha256:3", ""},
      {"b", "sha256:4", "  Verse\x01 "},
      {"IDEA-x", "sha256:5", ""},
      {"idea-X", "sha256:6", ""},
  };
  // Six entries become three: the blank name is dropped, the later "b" replaces " b " with its
  // head sha256:4, and "idea-X" replaces "IDEA-x". The control character and the spaces around
  // "Verse" are cleaned away.
  const std::vector<CloudRef> got = normalizeCloudRefs(refs);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "a");
  EXPECT_EQ(got[0].HeadID, "sha256:2");
  EXPECT_EQ(got[1].Name, "b");
  EXPECT_EQ(got[1].HeadID, "sha256:4");
  EXPECT_EQ(got[1].DisplayName, "Verse");
  // Names equal but for letter case are one ref: the later one.
  EXPECT_EQ(got[2].Name, "idea-X");
  EXPECT_TRUE(normalizeCloudRefs({}).empty());
}

}  // namespace
}  // namespace store
