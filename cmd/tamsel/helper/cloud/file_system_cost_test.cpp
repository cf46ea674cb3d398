// What a small change costs on a big project: a save, a sync, a pull into a second folder and the
// status after it, of 10 changed samples in a project of 2,000, counted in file-system calls
// (bench/incremental_sync_bench.sh shows the processor time). The files left unchanged may cost a
// few checks of their records each, never a flush (one is a full round trip to the disk on the
// product's computers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cmd/tamsel/helper/cloud/pull/open.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/cloud/sync/sync.h"
#include "cmd/tamsel/helper/cloud/state/projects.h"
#include "cmd/tamsel/helper/routes/snapshot_routes.h"
#include "cmd/tamsel/platform/opener.h"
#include "cmd/tamsel/project/open_document.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "internal/store/checkpoint.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/records/config.h"
#include "internal/store/records/record_cache.h"
#include "internal/store/restore/in_place.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/missing_tool.h"
#include "internal/testing/s3_server.h"
#include "internal/testing/syscall_counts.h"
#include "tools/fake_cloud_service/fake_cloud_history.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::SyscallCounter;
using testing_support::SyscallCounts;

constexpr int kFiles = 2000;
constexpr int kChanged = 10;

// The DAW the pulls would open: none here.
class NoDAWOpened final : public platform::Opener {
 public:
  base::Error openURL(const std::string&) override { return {}; }
  base::Error openDocument(const std::string&) override { return {}; }
};

class FileSystemCostTest : public CloudRouteTest {
 protected:
  FileSystemCostTest() : CloudRouteTest(false) {}
  void SetUp() override {
    if (testing_support::s3ServerProgram().empty()) TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed");
    setCloudPullOpenDelayForTests(0ms);
    ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo"));
    FakeCloudService::Options options;
    options.storageAddress = "127.0.0.1:" + std::to_string(server_.port());
    useService(options);
    // The takes are written moments before they are saved: an hour on, their records are settled
    // and kept, so the counts below do not depend on how fast the machine wrote them.
    clock_.set(std::chrono::system_clock::now() + std::chrono::hours(1));
    store::setStoreClock(&clock_);
  }
  void TearDown() override {
    store::setStoreClock(nullptr);
    // The opener the last pull started must be done before the fake opener goes.
    EXPECT_TRUE(waitForAbletonProjectOpens(5s));
    setCloudPullOpenDelayForTests(700ms);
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
  base::FakeClock clock_;
  NoDAWOpened opener_;
  platform::ScopedOpener scopedOpener_{opener_};
};

// What one unchanged file may cost a step: checks of a record (its entry in the folder, its
// object's in the library, the status that follows), and reads (the save hashes the file, and
// its stored object when the cache has forgotten it). A flush is never one of them.
struct Allowance {
  const char* step;
  int64_t metadata;
  int64_t opens;
  // Flushes of the whole step, however many files: the changed files' objects, their folders and
  // the records (the journal too, when what a recovery reads of it changes; never for progress).
  int64_t flushes = 100;
};

void expectCheap(const Allowance& allowed, const SyscallCounts& counts) {
  SCOPED_TRACE(allowed.step);
  const int64_t unchanged = kFiles - kChanged;
  EXPECT_LT(counts.syncs, allowed.flushes) << counts.describe();
  EXPECT_LE(counts.metadata(), allowed.metadata * unchanged) << counts.describe();
  EXPECT_LE(counts.opens, allowed.opens * unchanged) << counts.describe();
}

// The studio saves and syncs 10 new takes; a laptop that opened the project from the cloud before
// pulls them through the route the window uses, and asks its status.
TEST_F(FileSystemCostTest, ASaveASyncAndAPullOfTenChangedFilesFlushNothingForTheOthers) {
  const std::string studio = (dir_ / "Studio" / "Song").string();
  testing_support::writeFile(studio + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  for (int i = 0; i < kFiles; ++i) testing_support::writeFile(takePath(studio, i), take(i, 0));
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(studio, "first", "", "").ok());
  // The cloud project the studio is linked to; its history follows what the syncs complete, and
  // the laptop opens and pulls it from there.
  pluginCloudProject project = cloudProject("proj_1", "song", *store::EnsureProjectLineageID(studio));
  project.Name = "Song";
  service_->addProject(project);
  FakeCloudHistory history(*service_, project);
  auto served = service_->serveSyncActions([&](const FakeCloudService::Call& call) { history.recordSync(call); });
  ASSERT_TRUE(served);
  store::CloudRemote link;
  link.ProjectID = project.ID;
  ASSERT_FALSE(store::SaveCloudRemote(studio, link));
  Answer synced = post(handleCloudSync, R"({"projectRoot":")" + studio + R"("})");
  ASSERT_EQ(synced.status, 200) << synced.text;
  const std::string laptop = (dir_ / "Laptop").string();
  fs::create_directories(laptop);
  Answer opened =
      post(handleCloudOpenProject, R"({"projectId":")" + project.ID + R"(","parentFolder":")" + laptop + R"("})");
  ASSERT_EQ(opened.status, 200) << opened.text;
  const std::string second = text(opened.body, "targetProjectRoot");
  ASSERT_FALSE(second.empty()) << opened.text;
  for (int i = 0; i < kChanged; ++i) testing_support::writeFile(takePath(studio, i * 97), take(i * 97, 1));
  {
    SyscallCounter counter;
    ASSERT_TRUE(store::SaveCheckpointWithAuthor(studio, "ten new takes", "", "").ok());
    expectCheap({"save", 3, 1}, counter.counts());
  }
  {
    store::checkpointRecordCache& records = store::processCheckpointRecordCache();
    const uint64_t verifications = records.verifications();
    SyscallCounter counter;
    Answer again = post(handleCloudSync, R"({"projectRoot":")" + studio + R"("})");
    ASSERT_EQ(again.status, 200) << again.text;
    // The new record is hashed against its id once, before it goes up; its confirmation takes
    // that check.
    EXPECT_EQ(records.verifications() - verifications, 1u);
    expectCheap({"sync", 2, 1, 36}, counter.counts());
  }
  {
    store::checkpointRecordCache& records = store::processCheckpointRecordCache();
    const uint64_t decodes = records.decodes(), verifications = records.verifications();
    SyscallCounter counter;
    Answer pulled = post(handleCloudPull, R"({"projectRoot":")" + second + R"(","openAfterPull":true})");
    ASSERT_EQ(pulled.status, 200) << pulled.text;
    EXPECT_EQ(text(pulled.body, "state"), "synced") << pulled.text;
    // The pulled record of 2,000 files is read by a dozen steps, but decoded and hashed against
    // its id once.
    EXPECT_EQ(records.decodes() - decodes, 1u);
    EXPECT_EQ(records.verifications() - verifications, 1u);
    // Most of it is the rewrite of the folder in place (its checks of each file, as the test
    // below counts them), and the judgement of the folder before it.
    expectCheap({"pull", 7, 2, 130}, counter.counts());
  }
  {
    // The status compares each file with the checkpoint the pull wrote.
    SyscallCounter counter;
    Answer status = call(handleStatus, "GET", "", {{"projectRoot", second}});
    ASSERT_EQ(status.status, 200) << status.text;
    expectCheap({"status after the pull", 2, 1}, counter.counts());
  }
  for (int i = 0; i < kFiles; i += 97) {
    EXPECT_EQ(testing_support::readFile(takePath(second, i)), take(i, i % 97 == 0 && i / 97 < kChanged ? 1 : 0)) << i;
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
    // An unchanged file is looked at before and after its link into the stage; its object is not
    // looked at, and it is never copied, flushed or renamed.
    expectCheap({"restore in place", 3, 1}, counts);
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
