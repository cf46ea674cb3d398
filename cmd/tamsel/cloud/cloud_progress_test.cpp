// The transfer progress keeper: the write throttle (about four writes a second, the count never
// still for more than 250 ms), counters across replans and failures, multipart resume entries,
// object names and stage updates.
#include "cmd/tamsel/cloud/cloud_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/store/init.h"
#include "internal/testing/blocked_thread.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

pluginCloudUpload upload(const std::string& id, int64_t size, bool already = false) {
  pluginCloudUpload u;
  u.ID = id;
  u.Kind = "blob";
  u.Size = size;
  u.AlreadyUploaded = already;
  return u;
}

// A clock the test moves, which counts its readings: the keeper's flusher reads it every time it
// looks whether a delayed write fell due, so the test can wait for a look instead of a while.
class CountingClock final : public base::Clock {
 public:
  explicit CountingClock(base::TimePoint start) : fake_(start) {}
  base::TimePoint now() const override {
    ++reads_;
    return fake_.now();
  }
  void advance(std::chrono::nanoseconds d) { fake_.advance(d); }
  void set(base::TimePoint t) { fake_.set(t); }
  int reads() const { return reads_.load(); }

 private:
  base::FakeClock fake_;
  mutable std::atomic<int> reads_{0};
};

class CloudTransferProgressTest : public ::testing::Test {
 protected:
  CloudTransferProgressTest() {
    setenv("HOME", dir_.path().c_str(), 1);
    project_ = (dir_ / "song").string();
    std::filesystem::create_directories(project_);
    EXPECT_FALSE(store::Init(project_));
  }
  // Ordinary progress is written by the keeper's thread: waits (without moving the clock) until
  // the file holds the count.
  int64_t bytesOnDiskReaching(int64_t bytes) {
    testing_support::waitUntil([&] { return onDisk().CompletedBytes == bytes; });
    return onDisk().CompletedBytes;
  }
  store::CloudSyncJournal onDisk() {
    auto loaded = store::LoadCloudSyncJournal(project_);
    EXPECT_TRUE(loaded.ok() && loaded->has_value());
    return loaded.ok() && loaded->has_value() ? **loaded : store::CloudSyncJournal{};
  }
  std::unique_ptr<cloudTransferProgress> keeper(const std::vector<pluginCloudUpload>& uploads) {
    store::CloudSyncJournal j;
    j.ID = "t1";
    return std::make_unique<cloudTransferProgress>(project_, j, "upload", "uploading", uploads, clock_);
  }

  testing_support::TempDir dir_;
  std::string project_;
  CountingClock clock_{base::systemClock().now()};
};

TEST_F(CloudTransferProgressTest, ProgressIsWrittenAtMostEveryQuarterSecondAndTheLastByteAtOnce) {
  auto p = keeper({upload("a", 1000)});
  clock_.advance(300ms);
  p->beginObject({"a", "blob", 1000, "", "Kick.wav"}, upload("a", 1000));
  // The keeper's thread times a write when it makes it: the clock stands until the begun object's
  // write has landed, or a count given meanwhile would be held behind that write.
  ASSERT_TRUE(testing_support::waitUntil([&] { return onDisk().CurrentObjectName == "Kick.wav"; }));
  clock_.advance(300ms);
  p->updateObjectBytes("a", 100);
  EXPECT_EQ(bytesOnDiskReaching(100), 100);
  clock_.advance(300ms);
  p->updateObjectBytes("a", 150);  // written: 300 ms since the last write
  EXPECT_EQ(bytesOnDiskReaching(150), 150);
  clock_.advance(100ms);
  p->updateObjectBytes("a", 200);  // delayed
  clock_.advance(100ms);
  p->updateObjectBytes("a", 300);  // already scheduled
  EXPECT_EQ(onDisk().CompletedBytes, 150);
  // Two more looks of the flusher at the standing clock: at least one whole look after the update.
  const int reads = clock_.reads();
  ASSERT_TRUE(testing_support::waitUntil([&] { return clock_.reads() >= reads + 2; }))
      << "the flusher never looked at the clock";
  EXPECT_EQ(onDisk().CompletedBytes, 150) << "the delay runs on the keeper's clock";
  clock_.advance(50ms);  // 250 ms after the last write: the delayed write falls due
  EXPECT_EQ(bytesOnDiskReaching(300), 300) << "the delayed write stores the later count";

  clock_.advance(10ms);
  p->updateObjectBytes("a", 1000);  // the total: at once, the clock standing still
  EXPECT_EQ(bytesOnDiskReaching(1000), 1000);
}

TEST_F(CloudTransferProgressTest, ASlowerWriteStillLandsWithinAQuarterSecondOfTheLast) {
  // Each write takes time on the keeper's clock before it lands (its flush and rename): quick and
  // slow in turn, as a busy disk answers.
  const std::chrono::milliseconds takes[] = {2ms, 9ms};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<base::TimePoint> landed;
  setCloudProgressWriteHookForTests([&] {
    std::lock_guard<std::mutex> lock(mu);
    clock_.advance(takes[landed.size() % 2]);
    landed.push_back(clock_.now());
    cv.notify_all();
  });
  struct unhook {
    ~unhook() { setCloudProgressWriteHookForTests({}); }
  } unhooked;
  auto p = keeper({upload("a", 10000)});  // the creation's write, a quick one
  p->beginObject({"a", "blob", 10000, "", "Long Take.wav"}, upload("a", 10000));
  for (size_t i = 1; i <= 4; ++i) {
    base::TimePoint last;
    {
      std::lock_guard<std::mutex> lock(mu);
      last = landed.back();
    }
    p->updateObjectBytes("a", static_cast<int64_t>(i) * 1000);
    // The latest moment the coming write may begin and still land 250 ms after the last one.
    clock_.set(last + 250ms - takes[i % 2]);
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return landed.size() > i; }))
        << "write " << i << " had not begun " << (250ms - takes[i % 2]).count() << " ms after the last landed";
    EXPECT_LE(landed[i] - landed[i - 1], 250ms);
  }
  EXPECT_EQ(bytesOnDiskReaching(4000), 4000);
}

TEST_F(CloudTransferProgressTest, ASlowJournalWriteHoldsUpNoTransfer) {
  auto p = keeper({upload("a", 1000), upload("b", 1000)});
  p->beginObject({"a", "blob", 1000, "", "Kick.wav"}, upload("a", 1000));
  p->beginObject({"b", "blob", 1000, "", "Snare.wav"}, upload("b", 1000));
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false, heldTooLong = false;
  // The disk stalls on the next write until the test lets it go (a bound keeps a failure from hanging).
  setCloudProgressWriteHookForTests([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (entered) return;
    entered = true;
    cv.notify_all();
    heldTooLong = !cv.wait_for(lock, 20s, [&] { return released; });
  });
  clock_.advance(300ms);
  p->updateObjectBytes("a", 100);  // due: the write starts and stalls
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  // Both transfers report on while the write stalls.
  p->updateObjectBytes("a", 200);
  p->updateObjectBytes("b", 300);
  p->completeObject("b", 1000, false, false);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_FALSE(heldTooLong) << "a transfer thread waited for the journal write";
    released = true;
  }
  cv.notify_all();
  EXPECT_EQ(p->snapshotJournal().CompletedBytes, 1200);
  p->settle();
  setCloudProgressWriteHookForTests({});
}

TEST_F(CloudTransferProgressTest, SettleDropsTheDelayedWrite) {
  auto p = keeper({upload("a", 1000)});
  // The keeper's own thread, known by the write it makes.
  const pid_t self = testing_support::currentThreadId();
  std::atomic<pid_t> flusher{0};
  setCloudProgressWriteHookForTests([&] {
    if (testing_support::currentThreadId() != self) flusher = testing_support::currentThreadId();
  });
  struct unhook {
    ~unhook() { setCloudProgressWriteHookForTests({}); }
  } unhooked;
  clock_.advance(300ms);
  p->updateObjectBytes("a", 50);  // due: written by the keeper's thread
  ASSERT_EQ(bytesOnDiskReaching(50), 50);
  ASSERT_NE(flusher.load(), 0);

  p->updateObjectBytes("a", 100);  // within the window of that write: delayed
  p->settle();
  clock_.advance(400ms);
  // While a write is scheduled the keeper's thread looks at the clock every few milliseconds and
  // writes once it is due; it waits without a deadline only once nothing is scheduled.
  ASSERT_TRUE(testing_support::waitUntilIdle(flusher.load())) << "the keeper's thread never went idle";
  EXPECT_EQ(onDisk().CompletedBytes, 50) << "the delayed write was dropped";
  EXPECT_EQ(p->snapshotJournal().CompletedBytes, 100);
}

TEST_F(CloudTransferProgressTest, ReplansNeverShowLessThanBeforeUnlessTheTotalIsLower) {
  auto p = keeper({upload("a", 600), upload("b", 400)});
  p->completeObject("a", 600, false, false);
  EXPECT_EQ(p->snapshotJournal().CompletedBytes, 600);
  // The new plan lists a as missing again and b as already stored.
  p->resumeUploadPlan(p->snapshotJournal(), {upload("a", 600), upload("b", 400, true)});
  store::CloudSyncJournal j = p->snapshotJournal();
  EXPECT_EQ(j.CompletedBytes, 600) << "400 counted, floor 600";
  EXPECT_EQ(j.CompletedObjects, 1);
  EXPECT_EQ(j.TotalBytes, 1000);
  EXPECT_EQ(onDisk().Stage, "uploading");

  // Batches: objects outside the batch keep their state; a batch object no longer missing is done.
  p->completeObject("a", 600, false, false);
  p->planBatch({{"c", "blob", 100, "", ""}}, {upload("c", 100)}, p->snapshotJournal(), {});
  j = p->snapshotJournal();
  EXPECT_EQ(j.TotalBytes, 1100);
  EXPECT_EQ(j.TotalObjects, 3);
  EXPECT_EQ(j.CompletedObjects, 3);
  EXPECT_EQ(j.CompletedBytes, 1100);
}

TEST_F(CloudTransferProgressTest, ActiveTransfersFailuresAndCounters) {
  auto p = keeper({upload("a", 1000), upload("b", 10), upload("c", 10)});
  p->beginObject({"a", "blob", 1000, "", "a.wav"}, upload("a", 1000));
  p->beginObject({"b", "blob", 10, "", "b.wav"}, upload("b", 10));
  p->beginObject({"c", "blob", 10, "", "c.wav"}, upload("c", 10));
  store::CloudSyncJournal j = p->snapshotJournal();
  EXPECT_EQ(j.CurrentObjectName, "3 transfers active");
  EXPECT_EQ(j.MaxConcurrency, 3);
  p->completeObject("c", 10, false, true);
  j = p->snapshotJournal();
  EXPECT_EQ(j.CurrentObjectName, "2 transfers active");
  EXPECT_EQ(j.CurrentObjectID, "");
  EXPECT_EQ(j.SkippedObjects, 1);
  p->completeObject("c", 10, false, true);  // a duplicate changes nothing
  EXPECT_EQ(p->snapshotJournal().SkippedObjects, 1);

  p->updateObjectBytes("a", 300);
  p->updateObjectBytes("a", 200);   // never decreases
  p->updateObjectBytes("a", -5);
  p->failObject("a");
  EXPECT_EQ(p->snapshotJournal().CompletedBytes, 310) << "a failed object keeps its bytes";
  p->beginObject({"a", "blob", 1000, "", "a.wav"}, upload("a", 1000));
  EXPECT_EQ(p->snapshotJournal().CompletedBytes, 10) << "begun again, from 0";
  p->updateObjectBytes("a", 5000);  // capped at the object's size
  EXPECT_EQ(p->snapshotJournal().CompletedBytes, 1010);
  p->completeObject("a", 0, false, false);
  p->completeObject("b", 10, false, false);
  j = p->snapshotJournal();
  EXPECT_EQ(j.CompletedObjects, 3);
  EXPECT_EQ(j.CompletedBytes, 1020);
  EXPECT_EQ(j.ActiveTransfers, 0);
  EXPECT_EQ(j.CurrentObjectName, "");
}

TEST_F(CloudTransferProgressTest, MultipartEntriesResumeOnlyTheSameUpload) {
  pluginCloudUpload u = upload("big", 20 << 20);
  u.StorageKey = "objects/big";
  u.Multipart = pluginCloudMultipartUpload{"up-1", 8 << 20, {}};
  auto p = keeper({u});
  p->recordMultipartPart("big", u, {2, 8 << 20, "", "\"e2\""});
  p->recordMultipartPart("big", u, {1, 8 << 20, "", "\"e1\""});
  p->recordMultipartPart("big", u, {2, 8 << 20, "", "\"e2b\""});
  p->recordMultipartPart("big", u, {3, 4 << 20, "", "  "});  // no ETag: ignored
  auto parts = p->multipartCompletedParts("big", u);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].PartNumber, 1);
  EXPECT_EQ(parts[1].ETag, "\"e2b\"");
  EXPECT_EQ(onDisk().MultipartUploads.at(0).CompletedParts.size(), 2u) << "each part is written at once";

  pluginCloudUpload replanned = u;
  replanned.Multipart->UploadID = "up-2";
  EXPECT_TRUE(p->multipartCompletedParts("big", replanned).empty());
  EXPECT_EQ(p->snapshotJournal().MultipartUploads.size(), 1u);
}

TEST(CloudTransferNames, NameTable) {
  const std::string hex(64, 'a');
  struct Case {
    store::CloudObject object;
    pluginCloudUpload upload;
    std::string want;
  };
  const Case cases[] = {
      {{"sha256:" + hex, "blob", 1, "", "Samples/0123456789ab-Kick 01.wav"}, {}, "Kick 01.wav"},
      {{"sha256:" + hex, "blob", 1, "/lib/" + hex + ".wav", ""}, upload("sha256:" + hex, 1), "project data"},
      {{"sha256:" + hex, "blob", 1, "/lib/" + hex, ""}, {}, "project data"},
      {{"sha256:" + hex, "blob", 1, "C:\\Music\\Bass.aif", ""}, {}, "Bass.aif"},
      {{"sha256:" + hex, "checkpoint", 1, "", ""}, {}, "snapshot metadata"},
      {{"sha256:" + hex, "", 1, "", ""}, upload("", 1), "project data"},
      {{"sha256:" + hex, "session-manifest", 1, "", " "}, {}, "project manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(cloudTransferObjectName(c.object, c.upload), c.want);
  }
}

TEST(CloudJournalStage, StageUpdateTable) {
  store::CloudSyncJournal j;
  j.Stage = "uploading";
  j.CurrentObjectID = "x";
  applyCloudJournalStageProgressDetail(&j, "  ", " Checking ", 9, 4);
  EXPECT_EQ(j.Stage, "uploading");
  EXPECT_EQ(j.CurrentObjectID, "x");
  EXPECT_EQ(j.StageDetail, "Checking");
  EXPECT_EQ(j.StageCompleted, 4);
  EXPECT_EQ(j.StageTotal, 4);
  applyCloudJournalStageProgressDetail(&j, "completing", "", 7, 0);
  EXPECT_EQ(j.Stage, "completing");
  EXPECT_EQ(j.CurrentObjectID, "");
  EXPECT_EQ(j.StageDetail, "");
  EXPECT_EQ(j.StageCompleted, 7);
  applyCloudJournalStageProgressDetail(&j, "completing", "x", -3, -1);
  EXPECT_EQ(j.StageCompleted, 0);
  EXPECT_EQ(j.StageTotal, 0);
  applyCloudJournalStageProgressDetail(nullptr, "a", "b", 1, 1);
  EXPECT_FALSE(saveCloudJournalStageProgressDetail("/nonexistent", nullptr, "a", "b", 1, 1));
}

}  // namespace
}  // namespace tamsel
