#include "internal/store/restore/in_place.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/store/records/init.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/new_folder.h"
#include "internal/testing/restore_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using restore_testing::tmpFolders;
using restore_testing::treeState;
using testing_support::readFile;

class InPlaceRestoreTest : public restore_testing::RestoreFixture {
 protected:
  // The state a restore of the checkpoint into a new folder gives.
  std::map<std::string, std::string> restoredState(const Commit& c) {
    const std::string fresh = path("Fresh-" + std::to_string(++fresh_));
    EXPECT_TRUE(Restore(root_, c.ID, fresh).ok());
    return treeState(fresh);
  }
  void editAfterCheckpoint() {
    write("Notes/idea.txt", "second idea");
    write("Extra.wav", "RIFF extra");
    fs::remove(projectPath("Samples/pad.aif"));
  }
  int fresh_ = 0;
};

TEST_F(InPlaceRestoreTest, ReplacesTheContentsAndKeepsThePreviousOnesInTheBackup) {
  Commit first = saveFirstState();
  editAfterCheckpoint();
  auto old = treeState(root_);
  auto expected = restoredState(first);

  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  ASSERT_FALSE(result.error) << result.error.message();
  ASSERT_TRUE(result.commit);
  EXPECT_EQ(result.commit->ID, first.ID);
  EXPECT_EQ(treeState(root_), expected);
  EXPECT_EQ(treeState(result.backupPath), old);
  EXPECT_EQ(tmpFolders(root_, "restore-backup-"), std::vector<fs::path>{result.backupPath});
  EXPECT_TRUE(tmpFolders(root_, "restore-stage-").empty());
  EXPECT_TRUE(tmpFolders(root_, "restore-conflict-").empty());
  EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
  EXPECT_TRUE(fs::exists(root_ + "/pelmo"));
}

TEST_F(InPlaceRestoreTest, AFailingStageStepLeavesTheFolderAsItWas) {
  saveFirstState();
  auto old = treeState(root_);
  ReplaceResult result = replaceProjectInPlace(root_, "", "restore-stage-*", [](const std::string& stage, InPlaceStage&) {
    testing_support::writeFile(stage + "/half.wav", "half");
    return base::Error::New("two files would share one name");
  });
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error.message(), "two files would share one name");
  EXPECT_TRUE(result.backupPath.empty());
  EXPECT_EQ(treeState(root_), old);
  EXPECT_TRUE(tmpFolders(root_, "restore-stage-").empty());
  EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
}

TEST_F(InPlaceRestoreTest, AFailureWhileMovingInIsUndoneAtOnce) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  editAfterCheckpoint();
  auto old = treeState(root_);
  int items = 0;
  setRestoreFaultHook([&](std::string_view point) -> base::Error {
    if (point == "in-place:moving-item" && ++items == 3) return base::Error::New("disk full");
    return {};
  });
  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  setRestoreFaultHook(nullptr);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error.message(), "disk full");
  EXPECT_TRUE(result.backupPath.empty());
  EXPECT_EQ(treeState(root_), old);
  EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
  EXPECT_TRUE(tmpFolders(root_, "restore-stage-").empty());
#endif
}

TEST_F(InPlaceRestoreTest, StoreItemsStayWhereTheyAre) {
  Commit empty = save("nothing yet");
  testing_support::writeFile(projectPath("PELMO/keep.txt"), "kept");
  RestoreInPlaceResult result = RestoreInPlace(root_, empty.ID, "");
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(readFile(projectPath("PELMO/keep.txt")), "kept");
  EXPECT_TRUE(fs::is_empty(result.backupPath));
}

TEST_F(InPlaceRestoreTest, TwoRestoresOfOneFolderRunOneAfterTheOther) {
  Commit first = saveFirstState();
  editAfterCheckpoint();
  Commit second = save("second");
  auto expectedFirst = restoredState(first);
  auto expectedSecond = restoredState(second);
  RestoreInPlaceResult a, b;
  std::thread ta([&] { a = RestoreInPlace(root_, first.ID, ""); });
  std::thread tb([&] { b = RestoreInPlace(root_, second.ID, ""); });
  ta.join();
  tb.join();
  ASSERT_FALSE(a.error) << a.error.message();
  ASSERT_FALSE(b.error) << b.error.message();
  auto now = treeState(root_);
  EXPECT_TRUE(now == expectedFirst || now == expectedSecond);
  EXPECT_EQ(tmpFolders(root_, "restore-backup-").size(), 2u);
  EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
}

}  // namespace
}  // namespace store
