// Crash fixtures: what an in-place restore leaves on disk when it stops in each phase, built by
// hand, and what the next opening of the store makes of it.
#include "internal/store/restore/recovery.h"

#include <gtest/gtest.h>

#include "internal/store/fs/durable.h"
#include "internal/store/fs/locks.h"
#include "internal/store/init.h"
#include "internal/store/restore/journal.h"
#include "internal/store/status.h"
#include "internal/testing/restore_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using restore_testing::tmpFolders;
using restore_testing::treeState;
using testing_support::readFile;
using testing_support::writeFile;

class RecoveryTest : public restore_testing::RestoreFixture {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Init(root_));
    write("a.txt", "old a");
    write("Folder/b.txt", "old b");
    write("Folder/deep/c.txt", "old c");
    old_ = treeState(root_);
    tmp_ = root_ + "/.tamsel/tmp";
    stage_ = tmp_ + "/restore-stage-1";
    backup_ = tmp_ + "/restore-backup-1";
    conflict_ = tmp_ + "/restore-conflict-1";
    for (const std::string& d : {stage_, backup_, conflict_}) fs::create_directories(d);
    writeFile(stage_ + "/a.txt", "new a");
    writeFile(stage_ + "/c.wav", "new c");
  }

  void writeJournal(const std::string& phase, std::vector<std::string> restored = {}, const std::string& moving = "") {
    restoreJournal j;
    j.Phase = phase;
    j.Stage = "restore-stage-1";
    if (phase != kPhaseStaging) {
      j.Backup = "restore-backup-1";
      j.ConflictBackup = "restore-conflict-1";
    }
    j.Restored = std::move(restored);
    j.Moving = moving;
    ASSERT_FALSE(writeRestoreJournal(root_, j));
  }
  // Every restored item moved in, the journal says "replaced"; with finished, the finishing step
  // has run too. The finishing step then cannot write the folder's workspace record.
  void replaceAndBlockTheFinishingStep(bool finished) {
    move(root_ + "/a.txt", backup_ + "/a.txt");
    move(stage_ + "/a.txt", root_ + "/a.txt");
    move(stage_ + "/c.wav", root_ + "/c.wav");
    restoreJournal j;
    j.Phase = kPhaseReplaced;
    j.Stage = "restore-stage-1";
    j.Backup = "restore-backup-1";
    j.ConflictBackup = "restore-conflict-1";
    j.Restored = {"a.txt", "c.wav"};
    j.Ref = "idea-0123456789abcdef";
    j.Finished = finished;
    ASSERT_FALSE(writeRestoreJournal(root_, j));
    fs::remove(root_ + "/.tamsel/workspace.json");
    fs::create_directories(root_ + "/.tamsel/workspace.json/blocked");
  }
  // The tables the restore writes before moving in, for the stage as built in SetUp.
  void writeTables() {
    std::vector<std::string> names = {"a.txt", "c.wav"};
    ASSERT_FALSE(writeJSON(restoredFilesPath(root_), itemSizes(stage_, names).value()));
    ASSERT_FALSE(writeJSON(restoredContentsPath(root_), itemContents(stage_, names, {}).value()));
  }
  // Moves an item as the restore does (a rename).
  void move(const std::string& from, const std::string& to) { fs::rename(from, to); }

  void expectJournalGone() {
    EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
    EXPECT_FALSE(fs::exists(restoredFilesPath(root_)));
    EXPECT_FALSE(fs::exists(restoredContentsPath(root_)));
  }

  std::map<std::string, std::string> old_;
  std::string tmp_, stage_, backup_, conflict_;
};

TEST_F(RecoveryTest, StagingIsDroppedAndNothingElseChanges) {
  writeJournal(kPhaseStaging);
  ASSERT_FALSE(Init(root_));
  EXPECT_EQ(treeState(root_), old_);
  EXPECT_FALSE(fs::exists(stage_));
  // Folders made but not yet recorded stay where they are.
  EXPECT_TRUE(fs::exists(backup_));
  expectJournalGone();
}

TEST_F(RecoveryTest, MovingOutHalfDoneIsPutBack) {
  move(root_ + "/a.txt", backup_ + "/a.txt");
  writeJournal(kPhaseMovingOut);
  ASSERT_FALSE(Init(root_));
  EXPECT_EQ(treeState(root_), old_);
  EXPECT_FALSE(fs::exists(stage_));
  EXPECT_FALSE(fs::exists(backup_));
  EXPECT_FALSE(fs::exists(conflict_));
  expectJournalGone();
}

TEST_F(RecoveryTest, TheCopyFallbacksRemainsAreResolved) {
  // The copy of Folder landed in the backup and the project's Folder was half removed; a
  // partial copy of a.txt was cut short.
  fs::copy(root_ + "/Folder", backup_ + "/Folder", fs::copy_options::recursive);
  fs::remove(root_ + "/Folder/deep/c.txt");
  writeFile(backup_ + "/a.txt.pelmo-partial.tmp", "ol");
  writeJournal(kPhaseMovingOut);
  ASSERT_FALSE(Init(root_));
  EXPECT_EQ(treeState(root_), old_);
  EXPECT_FALSE(fs::exists(backup_));
  expectJournalGone();
}

TEST_F(RecoveryTest, MovingInTakesBackUnchangedItemsAndParksEditedOnes) {
  writeTables();
  move(root_ + "/a.txt", backup_ + "/a.txt");
  move(root_ + "/Folder", backup_ + "/Folder");
  move(stage_ + "/a.txt", root_ + "/a.txt");
  move(stage_ + "/c.wav", root_ + "/c.wav");
  // The producer edited the restored sample in place, keeping its size.
  writeFile(root_ + "/c.wav", "new C");
  // Something appeared while the items moved in and was set aside.
  writeFile(conflict_ + "/autosave.txt", "daw autosave");
  writeJournal(kPhaseMovingIn, {"a.txt", "c.wav"});
  ASSERT_FALSE(Init(root_));

  auto expected = old_;
  expected["autosave.txt"] = base::objectId("daw autosave");
  EXPECT_EQ(treeState(root_), expected);
  auto parking = tmpFolders(root_, "restore-conflict-");
  ASSERT_EQ(parking.size(), 1u);
  EXPECT_EQ(treeState(parking[0]), (std::map<std::string, std::string>{{"c.wav", base::objectId("new C")}}));
  expectJournalGone();
}

TEST_F(RecoveryTest, StatusFinishesAnInterruptedRestoreAndReportsTheFilesItSetAside) {
  writeTables();
  move(root_ + "/a.txt", backup_ + "/a.txt");
  move(root_ + "/Folder", backup_ + "/Folder");
  move(stage_ + "/a.txt", root_ + "/a.txt");
  writeFile(root_ + "/a.txt", "the DAW saved this after the crash");
  writeJournal(kPhaseMovingIn, {"a.txt", "c.wav"});
  // Status alone puts the previous files back before it reads the folder.
  base::Result<Status> status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  expectJournalGone();
  EXPECT_EQ(readFile(root_ + "/Folder/deep/c.txt"), "old c");
  auto parking = tmpFolders(root_, "restore-conflict-");
  ASSERT_EQ(parking.size(), 1u);
  EXPECT_EQ(readFile(parking[0].string() + "/a.txt"), "the DAW saved this after the crash");
  const std::string said = "Files that were in the way of a restore of this folder were moved to " + parking[0].string();
  ASSERT_FALSE(status->Notices.empty());
  EXPECT_EQ(status->Notices[0].rfind(said, 0), 0u) << status->Notices[0];

  std::vector<std::string> notices;
  base::Result<Commit> saved = SaveCheckpointWithAuthor(root_, "after the crash", "", "", &notices);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices[0].rfind(said, 0), 0u) << notices[0];
}

// A restore that cannot be undone yet (the DAW saved a.txt again, and the folder for what is in
// the way is blocked): status still answers, puts back what it can (the DAW's own files among
// them), says why it stopped, and names the folder that holds the rest.
TEST_F(RecoveryTest, StatusNamesWhereTheFilesAreWhileARestoreCannotBeUndone) {
  writeFile(root_ + "/Backup/a [2026-01-01 101010].als", "Live's backup");
  writeFile(root_ + "/desktop.ini", "[.ShellClassInfo]");
  for (const char* name : {"Backup", "desktop.ini", "a.txt"}) move(root_ + "/" + name, backup_ + "/" + name);
  writeFile(root_ + "/a.txt", "the DAW saved this after the crash");
  fs::remove_all(conflict_);
  writeFile(conflict_, "not a folder");
  writeJournal(kPhaseMovingOut);
  base::Result<Status> status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(readFile(root_ + "/Backup/a [2026-01-01 101010].als"), "Live's backup");
  EXPECT_EQ(readFile(root_ + "/desktop.ini"), "[.ShellClassInfo]");
  ASSERT_GE(status->Notices.size(), 2u);
  EXPECT_EQ(status->Notices[0].rfind("Pelmo could not finish the interrupted restore of this folder yet: ", 0), 0u)
      << status->Notices[0];
  EXPECT_EQ(status->Notices[1].rfind("A restore of this folder was interrupted. Until it is finished, the files it "
                                     "moved out of this folder are in \"" + backup_ + "\": \"a.txt\". The next save",
                                     0),
            0u)
      << status->Notices[1];
  EXPECT_TRUE(fs::exists(restoreJournalPath(root_)));
  EXPECT_EQ(readFile(backup_ + "/a.txt"), "old a");
}

// A restore that holds its lock is running, here or in another process: status reads the folder
// as it is and says so, and leaves the files where the restore is moving them.
TEST_F(RecoveryTest, StatusLeavesARunningRestoreAlone) {
  move(root_ + "/a.txt", backup_ + "/a.txt");
  writeJournal(kPhaseMovingOut);
  base::Result<std::string> lockPath = restoreLockPath(root_);
  ASSERT_TRUE(lockPath.ok());
  base::Result<LockHandle> running = acquireCloudStorageLock(*lockPath, false, true, false);
  ASSERT_TRUE(running.ok()) << running.error().message();
  base::Result<Status> status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  ASSERT_FALSE(status->Notices.empty());
  EXPECT_EQ(status->Notices[0].rfind("A restore of this folder is moving its files right now", 0), 0u)
      << status->Notices[0];
  EXPECT_TRUE(fs::exists(restoreJournalPath(root_)));
  EXPECT_EQ(readFile(backup_ + "/a.txt"), "old a");
  EXPECT_FALSE(fs::exists(root_ + "/a.txt"));
}

TEST_F(RecoveryTest, MovingInWithoutItsSizeTableParksEveryRestoredItem) {
  move(root_ + "/a.txt", backup_ + "/a.txt");
  move(stage_ + "/a.txt", root_ + "/a.txt");
  writeFile(root_ + "/a.txt.pelmo-partial.tmp", "ne");
  writeJournal(kPhaseMovingIn, {"a.txt", "c.wav", "..", ".tamsel", "PELMO", "x/y", ""});
  ASSERT_FALSE(Init(root_));
  EXPECT_EQ(treeState(root_), old_);
  auto parking = tmpFolders(root_, "restore-conflict-");
  ASSERT_EQ(parking.size(), 1u);
  EXPECT_EQ(readFile(parking[0] / "a.txt"), "new a");
  expectJournalGone();
}

TEST_F(RecoveryTest, ReplacedRunsTheFinishingStepUntilItSucceeds) {
  // A journal as older builds left it: the DAW's own files still wait in the backup.
  replaceAndBlockTheFinishingStep(false);
  auto replaced = treeState(root_);
  writeFile(backup_ + "/Backup/a [2026-01-01 101010].als", "Live's backup");
  replaced["Backup"] = "dir";
  replaced["Backup/a [2026-01-01 101010].als"] = base::objectId("Live's backup");
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::Error err = Init(root_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("finish interrupted restore: ", 0), 0u) << err.message();
    EXPECT_TRUE(fs::exists(restoreJournalPath(root_)));
  }
  fs::remove_all(root_ + "/.tamsel/workspace.json");
  ASSERT_FALSE(Init(root_));
  EXPECT_EQ(treeState(root_), replaced);
  EXPECT_FALSE(fs::exists(stage_));
  EXPECT_FALSE(fs::exists(conflict_));
  EXPECT_EQ(readFile(backup_ + "/a.txt"), "old a");
  expectJournalGone();
}

// Killed while the DAW's own files went back: the finishing step had run, so the next opening
// only puts back the rest (the finishing step would fail here), and names what cannot go back.
TEST_F(RecoveryTest, AFinishedJournalPutsBackTheDAWsFilesWithoutFinishingAgain) {
  move(root_ + "/Folder", backup_ + "/Folder");
  replaceAndBlockTheFinishingStep(true);
  writeFile(root_ + "/c.wav.asd", "analysis put back before the kill");
  writeFile(backup_ + "/a.txt.asd", "analysis of a");
  writeFile(backup_ + "/Backup/a [2026-01-01 101010].als", "Live's backup");
  writeFile(backup_ + "/Folder/deep/c.txt.asd", "analysis of a folder the checkpoint lacks");

  // The recovery that opening the store runs (the rest of the opening needs the workspace record).
  base::Error err = recoverInterruptedRestore(root_);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(readFile(root_ + "/c.wav.asd"), "analysis put back before the kill");
  EXPECT_EQ(readFile(root_ + "/a.txt.asd"), "analysis of a");
  EXPECT_EQ(readFile(root_ + "/Backup/a [2026-01-01 101010].als"), "Live's backup");
  EXPECT_FALSE(fs::exists(root_ + "/Folder"));
  EXPECT_EQ(readFile(backup_ + "/Folder/deep/c.txt.asd"), "analysis of a folder the checkpoint lacks");
  EXPECT_FALSE(fs::exists(stage_));
  expectJournalGone();
  fs::remove_all(root_ + "/.tamsel/workspace.json");
  base::Result<Status> status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  ASSERT_EQ(status->Notices.size(), 1u);
  EXPECT_NE(status->Notices[0].find("\"Folder/deep/c.txt.asd\""), std::string::npos) << status->Notices[0];
  EXPECT_NE(status->Notices[0].find("\"" + backup_ + "\""), std::string::npos) << status->Notices[0];
  // Once the producer has taken the file, nothing is left to tell.
  fs::remove(backup_ + "/Folder/deep/c.txt.asd");
  status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(status->Notices.empty()) << status->Notices[0];
}

TEST_F(RecoveryTest, AJournalNeverReachesOutsideTheTmpFolder) {
  restoreJournal j;
  j.Phase = kPhaseMovingIn;
  j.Stage = "../commits";
  j.Backup = "..";
  j.ConflictBackup = "/";
  j.Restored = {"a.txt"};
  ASSERT_FALSE(writeRestoreJournal(root_, j));
  ASSERT_FALSE(Init(root_));
  EXPECT_TRUE(fs::exists(root_ + "/.tamsel/commits"));
  EXPECT_TRUE(fs::exists(root_ + "/.tamsel/config.json"));
  EXPECT_EQ(treeState(root_), old_);
}

TEST_F(RecoveryTest, AnUndoThatStoppedHalfWayContinues) {
  // Undoing had put a.txt back and was moving Folder when it stopped: the copy had landed.
  fs::copy(root_ + "/Folder", backup_ + "/Folder", fs::copy_options::recursive);
  writeJournal(kPhaseUndoing, {}, "Folder");
  ASSERT_FALSE(Init(root_));
  EXPECT_EQ(treeState(root_), old_);
  EXPECT_FALSE(fs::exists(backup_));
  expectJournalGone();
}

}  // namespace
}  // namespace store
