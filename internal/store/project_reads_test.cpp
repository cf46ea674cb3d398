// A project is resolved once per operation: a status, a save or a walk of the history reads the
// folder's repository link once, and each checkpoint record it needs once, however long the
// history is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "internal/store/checkpoint.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/records/record_cache.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/records/history.h"
#include "internal/store/records/refs.h"
#include "internal/store/status.h"
#include "internal/base/json_writer.h"
#include "internal/testing/scan_test_support.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

// What one operation opened for reading: the repository link, and each checkpoint record by name.
struct ReadCount {
  int repositoryConfig = 0;
  std::map<std::string, int> records;
  int mostReadRecord() const {
    int most = 0;
    for (const auto& [name, n] : records) most = std::max(most, n);
    return most;
  }
};

template <typename Operation>
ReadCount countReads(Operation&& operation) {
  // Counted as a helper just started would read: records kept decoded by earlier steps read nothing.
  processCheckpointRecordCache().clear();
  std::mutex mu;
  ReadCount count;
  platform::ScopedReadHook hook([&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mu);
    if (path.ends_with("/repository.json")) ++count.repositoryConfig;
    if (const size_t at = path.find("/commits/"); at != std::string::npos) ++count.records[path.substr(at + 9)];
  });
  operation();
  return count;
}

class ProjectReadsTest : public ScanFixture {
 protected:
  std::string save(const std::string& tempo) {
    write("Song.als", setPlaying({}, tempo));
    auto saved = SaveCheckpointWithAuthor(root_, "tempo " + tempo, "", "");
    EXPECT_TRUE(saved.ok()) << saved.error().message();
    return saved.ok() ? saved->ID : "";
  }
};

TEST_F(ProjectReadsTest, StatusSaveAndHistoryReadTheLinkOnceAndEachRecordOnce) {
  constexpr int kSaves = 6;
  for (int i = 0; i < kSaves; ++i) save(std::to_string(120 + i));

  struct Case {
    const char* name;
    std::function<void()> operation;
    std::optional<size_t> records;  // distinct records read, each once; unchecked when unset
  };
  const Case cases[] = {
      {"status of an unchanged project", [&] { ASSERT_TRUE(GetStatus(root_).ok()); }, 1},
      {"status after an edit",
       [&] {
         write("Song.als", setPlaying({}, "99"));
         ASSERT_TRUE(GetStatus(root_).ok());
       },
       1},
      {"history", [&] { ASSERT_EQ(History(root_)->size(), static_cast<size_t>(kSaves)); }, kSaves},
      {"save", [&] { save("140"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadCount count = countReads(c.operation);
    EXPECT_LE(count.repositoryConfig, 1);
    if (!c.records) continue;
    EXPECT_EQ(count.records.size(), *c.records);
    EXPECT_LE(count.mostReadRecord(), 1);
  }
}

// A save reads its parent once however long the history is; a store whose migration note is
// missing (an older version's) has its whole history migrated once, by the next save.
TEST_F(ProjectReadsTest, ASaveOnALongHistoryReadsOnlyItsParent) {
  constexpr int kSaves = 16;
  for (int i = 0; i < kSaves; ++i) save(std::to_string(100 + i));
  ASSERT_TRUE(std::filesystem::remove(root_ + "/.tamsel/" + kMigratedRecordsFileName));

  ReadCount count = countReads([&] { save("140"); });
  EXPECT_EQ(count.records.size(), static_cast<size_t>(kSaves));
  for (const char* tempo : {"141", "142"}) {
    count = countReads([&] { save(tempo); });
    EXPECT_EQ(count.records.size(), 1u);
    EXPECT_EQ(count.mostReadRecord(), 1);
  }
}

// The window lists the history every few seconds while it shows it: a listing of an unchanged
// history reads no record, however long, and a save makes the next listing read only the new one.
// The long history is one real save and records written after it along first parents (a
// thousand saves would take minutes).
TEST_F(ProjectReadsTest, HistoryListingOfAThousandSnapshotsReadsOnlyNewRecords) {
  const std::string first = save("120");
  auto saved = LoadCommit(root_, first);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  constexpr int kSnapshots = 1000;
  Commit record = *saved;
  for (int i = 1; i < kSnapshots; ++i) {
    record.ParentIDs = {record.ID};
    record.Message = "take " + std::to_string(i);
    record.ID.clear();
    record.ID = commitID(record).value();
    testing_support::writeFile(commitPath(root_, record.ID), base::json::marshal(record).value());
  }
  ASSERT_FALSE(writeRef(root_, record.IdeaID, record.ID));

  std::shared_ptr<const HistorySummaries> listed;
  ReadCount count = countReads([&] {
    auto listing = SharedHistorySummaries(root_);
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    listed = *listing;
  });
  ASSERT_EQ(listed->size(), static_cast<size_t>(kSnapshots));
  EXPECT_EQ(count.records.size(), static_cast<size_t>(kSnapshots));
  EXPECT_LE(count.mostReadRecord(), 1);
  auto history = History(root_);
  ASSERT_TRUE(history.ok());
  for (size_t i : {size_t{0}, size_t{1}, size_t{kSnapshots - 1}}) {
    EXPECT_EQ((*listed)[i].ID, (*history)[i].ID);
    EXPECT_EQ((*listed)[i].Message, (*history)[i].Message);
    EXPECT_EQ((*listed)[i].CreatedAt, (*history)[i].CreatedAt);
    EXPECT_EQ((*listed)[i].Files, static_cast<int64_t>((*history)[i].Files->size()));
  }

  count = countReads([&] { EXPECT_EQ(SharedHistorySummaries(root_).value(), listed); });
  EXPECT_TRUE(count.records.empty());

  const std::string next = save("121");
  count = countReads([&] {
    auto listing = SharedHistorySummaries(root_);
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ((*listing)->size(), static_cast<size_t>(kSnapshots + 1));
    EXPECT_EQ((*listing)->front().ID, next);
    EXPECT_EQ((*listing)->front().Message, "tempo 121");
  });
  EXPECT_EQ(count.records.size(), 1u);
}

}  // namespace
}  // namespace store
