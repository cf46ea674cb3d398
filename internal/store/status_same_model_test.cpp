// A set saved again with the same model is told apart by hashing the working model, without
// reading the head's stored model; the status must say exactly what the full comparison says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/store/checkpoint.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/scan/head_model_reads.h"
#include "internal/store/objects/manifests.h"
#include "internal/store/records/stored_model_cache.h"
#include "internal/store/status.h"
#include "internal/store/status_cache.h"
#include "internal/testing/scan_test_support.h"
#include "internal/testing/wait_until.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

struct Answer {
  Status status;
  int modelReads = 0;  // stored set models opened
};

class StatusSameModelTest : public ScanFixture {
 protected:
  // The status with the head's model decoded in the process (or not): with it the diff runs
  // against it, without it the shortcut may answer.
  Answer status(bool headModelDecoded) {
    processStatusCache().dropFolder(root_);
    if (!headModelDecoded) dropStoredModels(root_);
    std::atomic<int> reads = 0;
    platform::ScopedReadHook hook([&](const std::string& path) {
      if (path.find("/manifests/") != std::string::npos) ++reads;
    });
    auto got = GetStatus(root_);
    EXPECT_TRUE(got.ok()) << got.error().message();
    return {got.ok() ? *got : Status{}, reads.load()};
  }
};

TEST_F(StatusSameModelTest, ASetSavedAgainReportsWhatTheFullComparisonReports) {
  struct Case {
    const char* name;
    std::string tempo;    // of the set written after the save at 120
    bool plain;           // written as plain text instead of gzip: other bytes, same model
    bool sameModel;       // the head's stored text is only compared, never read as a model
    bool musicalChanges;  // the status speaks of the set's music
  };
  const Case cases[] = {
      {"same model in other bytes", "120", true, true, false},
      {"tempo changed", "121", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("Song.als", setPlaying({}, "120"));
    ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "base", "", "").ok());
    testing_support::SetBuilder set;
    set.tempo(c.tempo);
    write("Song.als", c.plain ? set.xml() : set.gzip());

    const Answer full = status(true);
    const Answer quick = status(false);
    EXPECT_EQ(full.modelReads, 0);  // decoded already
    // Compared with the stored text as the model is written; read beside it only when it differs.
    EXPECT_EQ(quick.modelReads, c.sameModel ? 1 : 2);
    EXPECT_EQ(quick.status.FileChanges, full.status.FileChanges);
    EXPECT_EQ(quick.status.SemanticChanges, full.status.SemanticChanges);
    auto texts = [](const Status& s) {
      std::vector<std::string> out;
      for (const auto& change : s.SemanticChangeDetails) out.push_back(change.Text);
      return out;
    };
    EXPECT_EQ(texts(quick.status), texts(full.status));
    EXPECT_EQ(quick.status.ParseErrors, full.status.ParseErrors);
    EXPECT_EQ(!full.status.SemanticChanges.empty(), c.musicalChanges);
  }
}

// Waits until the process holds the model decoded; bounded only so that a process that never
// decodes it fails instead of hanging.
bool decodedSoon(const std::string& root, const std::string& model) {
  return testing_support::waitUntil([&] { return storedModelDecoded(root, model); }, std::chrono::seconds(60));
}

// A status reads the head's model beside the set, sharing what did not change, and keeps
// nothing of it; the helper then decodes it in full, so that the status after the next edit
// needs no read of it.
TEST_F(StatusSameModelTest, OnlyAProcessThatKeepsHeadModelsHoldsOneAfterAStatus) {
  write("Song.als", setPlaying({}, "120"));
  auto head = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(head.ok()) << head.error().message();
  const std::string model = head->AbletonSets->front().Manifest;
  testing_support::SetBuilder set;
  set.tempo("121");
  write("Song.als", set.gzip());
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    dropStoredModels(root_);
    keepHeadModelsDecoded(keep);
    const Answer answer = status(false);
    EXPECT_GE(answer.modelReads, 1);
    EXPECT_FALSE(answer.status.SemanticChanges.empty());
    EXPECT_EQ(keep ? decodedSoon(root_, model) : storedModelDecoded(root_, model), keep);
    keepHeadModelsDecoded(false);
  }
}

// A helper started after an edit (a DAW opening a project saved since the last snapshot): its
// first status never decodes the head's whole model beside the set's own, which held both in
// memory at once (more than twice the set's XML). It reads the head's model after the set, on
// the status's own thread, sharing what did not change, and says what the full comparison says.
TEST_F(StatusSameModelTest, AHelperStartedAfterAnEditNeverHoldsBothModelsWhole) {
  write("Song.als", setPlaying({}, "120"));
  auto head = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(head.ok()) << head.error().message();
  const std::string model = head->AbletonSets->front().Manifest;
  testing_support::SetBuilder set;
  set.tempo("121");
  write("Song.als", set.gzip());
  const Answer full = status(true);
  dropStoredModels(root_);
  processStatusCache().dropFolder(root_);

  std::mutex mu;
  std::vector<std::thread::id> modelReaders;
  platform::ScopedReadHook hook([&](const std::string& path) {
    const std::lock_guard<std::mutex> lock(mu);
    if (path.find("/manifests/") != std::string::npos) modelReaders.push_back(std::this_thread::get_id());
  });
  keepHeadModelsDecoded(true);
  auto got = GetStatus(root_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  {
    const std::lock_guard<std::mutex> lock(mu);
    ASSERT_FALSE(modelReaders.empty());
    EXPECT_EQ(modelReaders.front(), std::this_thread::get_id()) << "the head's model was read beside the set";
  }
  EXPECT_EQ(got->SemanticChanges, full.status.SemanticChanges);
  EXPECT_TRUE(decodedSoon(root_, model)) << "decoded afterwards for the next edit";
  keepHeadModelsDecoded(false);
}

// A window opened on a saved project: its first status takes the set from the head unread and
// answers at once, and the helper decodes the head's model after it, so that the status after the
// first edit needs no read of it.
TEST_F(StatusSameModelTest, AProcessThatKeepsHeadModelsDecodesTheHeadsModelAfterAStatusThatTookItUnread) {
  write("Song.als", setPlaying({}, "120"));
  auto head = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(head.ok()) << head.error().message();
  ASSERT_TRUE(head->AbletonSets && head->AbletonSets->size() == 1u);
  const std::string model = head->AbletonSets->front().Manifest;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    dropStoredModels(root_);
    processStatusCache().dropFolder(root_);
    keepHeadModelsDecoded(keep);
    auto unchanged = GetStatus(root_);
    keepHeadModelsDecoded(false);
    ASSERT_TRUE(unchanged.ok()) << unchanged.error().message();
    EXPECT_TRUE(unchanged->SemanticChanges.empty());
    if (!keep) {
      EXPECT_FALSE(storedModelDecoded(root_, model));
      continue;
    }
    EXPECT_TRUE(decodedSoon(root_, model));
  }
  testing_support::SetBuilder set;
  set.tempo("121");
  write("Song.als", set.gzip());
  keepHeadModelsDecoded(true);
  const Answer edited = status(true);
  keepHeadModelsDecoded(false);
  EXPECT_EQ(edited.modelReads, 0);
  EXPECT_FALSE(edited.status.SemanticChanges.empty());
}

// The head's model is decoded only once no status runs (another window's, say): a status never
// waits on a read meant for the next one, nor holds the set's model beside it.
TEST_F(StatusSameModelTest, TheHeadsModelIsDecodedOnlyOnceNoStatusRuns) {
  write("Song.als", setPlaying({}, "120"));
  auto head = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(head.ok()) << head.error().message();
  const std::string model = head->AbletonSets->front().Manifest;
  dropStoredModels(root_);
  processStatusCache().dropFolder(root_);
  keepHeadModelsDecoded(true);
  {
    const StatusInProgress another;
    auto unchanged = GetStatus(root_);
    ASSERT_TRUE(unchanged.ok()) << unchanged.error().message();
    EXPECT_EQ(headModelReadsWaiting(), 1u);
    EXPECT_FALSE(storedModelDecoded(root_, model));
  }
  EXPECT_TRUE(decodedSoon(root_, model));
  EXPECT_EQ(headModelReadsWaiting(), 0u);
  keepHeadModelsDecoded(false);
}

}  // namespace
}  // namespace store
