// What the files a change leaves alone cost the store: a save of 10 changed samples in a project of
// 2,000, writing the checkpoint before them over the folder in place, and the status after that,
// counted in file-system calls. An unchanged file may cost a few checks of its record, hardly ever
// a read, and never a flush (a full round trip to the disk on the product's computers).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "internal/base/clock.h"
#include "internal/store/checkpoint.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/restore/in_place.h"
#include "internal/store/status.h"
#include "internal/testing/store_test_fixture.h"
#include "internal/testing/syscall_counts.h"

namespace store {
namespace {

using testing_support::SyscallCounter;
using testing_support::SyscallCounts;

constexpr int kFiles = 2000;
constexpr int kChanged = 10;
constexpr int64_t kUnchanged = kFiles - kChanged;

class UnchangedFilesCostTest : public testing_fixture::ProjectFolderTest {
 protected:
  UnchangedFilesCostTest() : ProjectFolderTest("Song") {}
  void SetUp() override {
    ProjectFolderTest::SetUp();
    // The files below are written moments before they are saved: an hour on, their records are
    // settled and may be kept (file_state_index.h).
    clock_.set(std::chrono::system_clock::now() + std::chrono::hours(1));
    setStoreClock(&clock_);
  }
  void TearDown() override { setStoreClock(nullptr); }

  // Take i, 1 KiB of its own bytes: every file is an object of its own, as recorded takes are.
  static std::string take(int i, int version) {
    std::string bytes(1024, char('a' + i % 26));
    const std::string mark = std::to_string(i) + "/" + std::to_string(version);
    bytes.replace(0, mark.size(), mark);
    return bytes;
  }
  std::string takePath(int i) const { return project_ + "/Samples/Recorded/take " + std::to_string(i) + ".wav"; }
  static int changedTake(int n) { return n * 197; }

  base::FakeClock clock_;
};

struct Allowance {
  const char* step;
  int64_t metadata;     // per unchanged file
  int64_t opensPer100;  // per 100 unchanged files: the records' own reads, whatever the project's size
};

void expectCheap(const Allowance& allowed, const SyscallCounts& counts) {
  SCOPED_TRACE(allowed.step);
  // The changed files' objects and the records are flushed: a few dozen, whatever the project's size.
  EXPECT_LT(counts.syncs, 60) << counts.describe();
  EXPECT_LE(counts.metadata(), allowed.metadata * kUnchanged) << counts.describe();
  EXPECT_LE(counts.opens * 100, allowed.opensPer100 * kUnchanged) << counts.describe();
}

TEST_F(UnchangedFilesCostTest, ASaveARestoreInPlaceAndTheStatusAfterItReadNoUnchangedFile) {
  for (int i = 0; i < kFiles; ++i) testing_support::writeFile(takePath(i), take(i, 0));
  base::Result<Commit> first = SaveCheckpointWithAuthor(project_, "first", "", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  for (int n = 0; n < kChanged; ++n) testing_support::writeFile(takePath(changedTake(n)), take(changedTake(n), 1));
  std::string tenID;
  {
    SyscallCounter counter;
    base::Result<Commit> ten = SaveCheckpointWithAuthor(project_, "ten new takes", "", "");
    ASSERT_TRUE(ten.ok()) << ten.error().message();
    expectCheap({"save", 3, 20}, counter.counts());
    tenID = ten->ID;
    ASSERT_TRUE(ten->Files);
    for (const FileEntry& f : *ten->Files) {
      if (f.Path == "Samples/Recorded/take 197.wav") {
        EXPECT_EQ(f.Blob, base::objectId(take(197, 1)));
      } else if (f.Path == "Samples/Recorded/take 198.wav") {
        EXPECT_EQ(f.Blob, base::objectId(take(198, 0)));
      }
    }
  }
  std::string firstBackup;
  {
    SyscallCounter counter;
    RestoreInPlaceResult restored = RestoreInPlace(project_, first->ID, "");
    ASSERT_FALSE(restored.error) << restored.error.message();
    firstBackup = restored.backupPath;
    expectCheap({"restore in place", 3, 14}, counter.counts());
  }
  for (int n = 0; n < kChanged; ++n) {
    EXPECT_EQ(testing_support::readFile(takePath(changedTake(n))), take(changedTake(n), 0)) << n;
  }
  {
    SyscallCounter counter;
    base::Result<Status> status = GetStatus(project_);
    ASSERT_TRUE(status.ok()) << status.error().message();
    expectCheap({"status after the restore", 2, 5}, counter.counts());
    // The folder holds the first checkpoint again: the ten takes differ from the head.
    EXPECT_EQ(status->FileChanges.size(), static_cast<size_t>(kChanged));
  }
  // What the restore learned of the files it placed never hides a later edit of the same size.
  testing_support::writeFile(takePath(198), take(198, 2));
  base::Result<Status> edited = GetStatus(project_);
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  EXPECT_EQ(edited->FileChanges.size(), static_cast<size_t>(kChanged + 1));
  {
    // Back to the ten new takes: the first restore's backup is an older one now and goes, without
    // a read of the files it shares with the latest backup.
    SyscallCounter counter;
    RestoreInPlaceResult again = RestoreInPlace(project_, tenID, "");
    ASSERT_FALSE(again.error) << again.error.message();
    expectCheap({"second restore in place", 5, 16}, counter.counts());
    EXPECT_FALSE(std::filesystem::exists(firstBackup)) << "every file of the older backup is kept or stored";
    EXPECT_EQ(testing_support::readFile(again.backupPath + "/Samples/Recorded/take 198.wav"), take(198, 2));
  }
  EXPECT_EQ(testing_support::readFile(takePath(changedTake(1))), take(changedTake(1), 1));
}

}  // namespace
}  // namespace store
