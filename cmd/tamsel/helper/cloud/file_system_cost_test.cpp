// What a small change costs on a big project: a save and a sync of 10 changed samples in a project
// of 1,000, counted in file-system calls (bench/incremental_sync_bench.sh shows the pull too). The
// files left unchanged may cost a few checks of their records each, never a flush (one is a full
// round trip to the disk on the product's computers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/cloud/sync/sync.h"
#include "cmd/tamsel/helper/cloud/state/projects.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "internal/store/checkpoint.h"
#include "internal/store/restore/in_place.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/missing_tool.h"
#include "internal/testing/s3_server.h"
#include "internal/testing/syscall_counts.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing_support::SyscallCounter;
using testing_support::SyscallCounts;

constexpr int kFiles = 1000;
constexpr int kChanged = 10;

class FileSystemCostTest : public CloudRouteTest {
 protected:
  FileSystemCostTest() : CloudRouteTest(false) {}
  void SetUp() override {
    if (testing_support::s3ServerProgram().empty()) TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed");
    ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo"));
    FakeCloudService::Options options;
    options.storageAddress = "127.0.0.1:" + std::to_string(server_.port());
    useService(options);
  }
  static Answer post(HelperRouteFunc handler, const std::string& body) {
    Answer a = call(handler, "POST", body);
    cloudStatusPlanCache::beginMutation();  // as the helper wraps every POST: the next status asks afresh
    cloudStatusPlanCache::endMutation();
    return a;
  }
  // Sample i, of its own bytes: every file is an object of its own, as recorded takes are.
  static std::string take(int i, int version) {
    std::string bytes(1024, char('a' + i % 26));
    const std::string mark = std::to_string(i) + "/" + std::to_string(version);
    bytes.replace(0, mark.size(), mark);
    return bytes;
  }
  static std::string takePath(const std::string& root, int i) {
    return root + "/Samples/Recorded/take " + std::to_string(i) + ".wav";
  }

  testing_support::S3Server server_;
};

// What one unchanged file may cost a step: checks of a record (its entry in the folder, its
// object's in the library, the status that follows), and reads (the save hashes the file, and
// its stored object when the cache has forgotten it). A flush is never one of them.
struct Allowance {
  const char* step;
  int64_t metadata;
  int64_t opens;
};

void expectCheap(const Allowance& allowed, const SyscallCounts& counts) {
  SCOPED_TRACE(allowed.step);
  const int64_t unchanged = kFiles - kChanged;
  // The changed files' objects are flushed as they are stored, with their folders and the
  // records: a few dozen at most, however many files did not change.
  EXPECT_LT(counts.syncs, 100) << counts.describe();
  EXPECT_LE(counts.metadata(), allowed.metadata * unchanged) << counts.describe();
  EXPECT_LE(counts.opens, allowed.opens * unchanged) << counts.describe();
}

TEST_F(FileSystemCostTest, ASaveAndASyncOfTenChangedFilesFlushNothingForTheOthers) {
  auto served = service_->serveSyncActions();
  ASSERT_TRUE(served);
  const std::string studio = (dir_ / "Studio" / "Song").string();
  testing_support::writeFile(studio + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  for (int i = 0; i < kFiles; ++i) testing_support::writeFile(takePath(studio, i), take(i, 0));
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(studio, "first", "", "").ok());
  Answer created = post(handleCloudCreateProject, R"({"projectRoot":")" + studio + R"(","name":"Song"})");
  ASSERT_EQ(created.status, 200) << created.text;
  Answer synced = post(handleCloudSync, R"({"projectRoot":")" + studio + R"("})");
  ASSERT_EQ(synced.status, 200) << synced.text;
  for (int i = 0; i < kChanged; ++i) testing_support::writeFile(takePath(studio, i * 97), take(i * 97, 1));
  {
    SyscallCounter counter;
    ASSERT_TRUE(store::SaveCheckpointWithAuthor(studio, "ten new takes", "", "").ok());
    expectCheap({"save", 8, 3}, counter.counts());
  }
  {
    SyscallCounter counter;
    Answer again = post(handleCloudSync, R"({"projectRoot":")" + studio + R"("})");
    ASSERT_EQ(again.status, 200) << again.text;
    expectCheap({"sync", 10, 2}, counter.counts());
  }
}

// A pull writes the cloud's checkpoint over the folder in place: here the checkpoint before the
// 10 new takes over the folder that holds them. The 990 files that already hold their content are
// neither copied nor flushed.
TEST_F(FileSystemCostTest, WritingACheckpointOverTheFolderFlushesOnlyTheChangedFiles) {
  const std::string studio = (dir_ / "Studio" / "Song").string();
  testing_support::writeFile(studio + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  for (int i = 0; i < kFiles; ++i) testing_support::writeFile(takePath(studio, i), take(i, 0));
  base::Result<store::Commit> first = store::SaveCheckpointWithAuthor(studio, "first", "", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  for (int i = 0; i < kChanged; ++i) testing_support::writeFile(takePath(studio, i * 97), take(i * 97, 1));
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(studio, "ten new takes", "", "").ok());
  {
    SyscallCounter counter;
    store::RestoreInPlaceResult restored = store::RestoreInPlace(studio, first->ID, "");
    ASSERT_FALSE(restored.error) << restored.error.message();
    const SyscallCounts counts = counter.counts();
    // Checks of each file's records in the store remain (the checkpoint's objects are confirmed
    // by their records); a copy, a flush or a rename of an unchanged file never.
    expectCheap({"restore in place", 22, 7}, counts);
    EXPECT_LT(counts.renames, 100) << counts.describe();
  }
  for (int i = 0; i < kFiles; i += 97) EXPECT_EQ(testing_support::readFile(takePath(studio, i)), take(i, 0)) << i;
}

// The counter sees the calls it is meant to count: a check that cannot see them would pass.
TEST(SyscallCounterTest, SeesAStatAnOpenAndAFlush) {
  testing_support::TempDir dir;
  const std::string file = (dir.path() / "a").string();
  testing_support::writeFile(file, "a");
  SyscallCounter counter;
  EXPECT_TRUE(fs::exists(file));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
  const SyscallCounts counts = counter.counts();
  EXPECT_EQ(counts.stats, 1) << counts.describe();
  EXPECT_EQ(counts.opens, 1) << counts.describe();
  EXPECT_EQ(counts.syncs, 1) << counts.describe();
}

}  // namespace
}  // namespace tamsel
