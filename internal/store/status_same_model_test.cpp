// A set saved again with the same model is told apart by hashing the working model, without
// reading the head's stored model; the status must say exactly what the full comparison says.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "internal/store/checkpoint.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/records/manifests.h"
#include "internal/store/records/stored_model_cache.h"
#include "internal/store/status.h"
#include "internal/store/status_cache.h"
#include "internal/testing/scan_test_support.h"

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
    bool sameModel;       // the head's model need not be read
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
    EXPECT_EQ(quick.modelReads, c.sameModel ? 0 : 1);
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

// A one-shot status reads the head's model beside the set and keeps nothing; the helper keeps
// it decoded, so that the status after the next edit needs no read of it.
TEST_F(StatusSameModelTest, OnlyAProcessThatKeepsHeadModelsHoldsOneAfterAStatus) {
  write("Song.als", setPlaying({}, "120"));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "base", "", "").ok());
  testing_support::SetBuilder set;
  set.tempo("121");
  write("Song.als", set.gzip());
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    dropStoredModels(root_);
    const size_t kept = processStoredModelCache().entryCount();  // other folders' models
    keepHeadModelsDecoded(keep);
    const Answer answer = status(false);
    keepHeadModelsDecoded(false);
    EXPECT_EQ(answer.modelReads, 1);
    EXPECT_FALSE(answer.status.SemanticChanges.empty());
    EXPECT_EQ(processStoredModelCache().entryCount() - kept, keep ? 1u : 0u);
  }
}

}  // namespace
}  // namespace store
