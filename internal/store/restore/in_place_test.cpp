#include "internal/store/restore/in_place.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/in_place_restores.h"
#include "internal/store/restore/left_out_items.h"
#include "internal/store/status.h"
#include "internal/store/restore/new_folder.h"
#include "internal/testing/restore_test_support.h"
#include "internal/store/restore/restore_leftovers.h"
#include "internal/testing/syscall_counts.h"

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

// The restore tells the folder's store what it wrote (file_state_index.h), so the next status and
// save need not read those files: one rewritten afterwards, even to the same size, is still read.
TEST_F(InPlaceRestoreTest, AFileRewrittenAfterTheRestoreIsSeenByTheNextStatusAndSave) {
  // An hour on, every record the restore leaves is old enough to be kept.
  base::FakeClock clock(std::chrono::system_clock::now() + std::chrono::hours(1));
  setStoreClock(&clock);
  struct ClockReset {
    ~ClockReset() { setStoreClock(nullptr); }
  } reset;
  Commit first = saveFirstState();
  editAfterCheckpoint();
  save("second");
  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  ASSERT_FALSE(result.error) << result.error.message();
  ASSERT_TRUE(fs::exists(root_ + "/.tamsel/file-states"));

  write("Samples/kick.wav", "RIFFkick-other");
  write("Samples/pad.aif", std::string(3000, 'q'));
  base::Result<Status> status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  bool kickModified = false;
  for (const FileChange& change : status->FileChanges) {
    kickModified = kickModified || (change.Path == "Samples/kick.wav" && change.Change == kFileModified);
  }
  EXPECT_TRUE(kickModified);
  Commit after = save("after");
  ASSERT_TRUE(after.Files);
  std::map<std::string, std::string> blobs;
  for (const FileEntry& f : *after.Files) blobs[f.Path] = f.Blob;
  EXPECT_EQ(blobs["Samples/kick.wav"], base::objectId("RIFFkick-other"));
  EXPECT_EQ(blobs["Samples/pad.aif"], base::objectId(std::string(3000, 'q')));
  EXPECT_EQ(blobs["Notes/idea.txt"], base::objectId("first idea"));
}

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

// A file that already holds the checkpoint's content stays the producer's own file (the restore
// neither copies nor flushes it); one whose content or mode differs is written afresh.
TEST_F(InPlaceRestoreTest, OnlyFilesThatAlreadyHoldTheirContentAreKeptAsTheyAre) {
  Commit first = saveFirstState();
  // kick.wav untouched; pad.aif rewritten with other bytes of its size; idea.txt of its own
  // content again but executable.
  write("Samples/pad.aif", std::string(3000, 'q'));
  fs::permissions(projectPath("Notes/idea.txt"), fs::perms::owner_exec, fs::perm_options::add);
  auto inode = [&](const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(::lstat(projectPath(rel).c_str(), &st), 0) << rel;
    return st.st_ino;
  };
  struct Case {
    const char* path;
    bool keptAsItWas;
  };
  const Case cases[] = {{"Samples/kick.wav", true}, {"Samples/pad.aif", false}, {"Notes/idea.txt", false}};
  std::map<std::string, ino_t> before;
  for (const Case& c : cases) before[c.path] = inode(c.path);
  auto expected = restoredState(first);

  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(treeState(root_), expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(inode(c.path) == before[c.path], c.keptAsItWas);
  }
  EXPECT_EQ(fs::status(projectPath("Notes/idea.txt")).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(readFile(result.backupPath + "/Samples/pad.aif"), std::string(3000, 'q'));
}

// A file the folder's known states hold with its content is linked without a read; one rewritten
// between that check and its link is written from its object instead, and the rewrite is kept
// in the backup.
TEST_F(InPlaceRestoreTest, AKnownFileRewrittenBeforeItsLinkIsWrittenFromItsObject) {
  // An hour on, the saved files' records are settled and the save keeps them.
  base::FakeClock clock(std::chrono::system_clock::now() + std::chrono::hours(1));
  setStoreClock(&clock);
  Commit first = saveFirstState();
  bool rewritten = false;
  setRestoreFaultHook([&](std::string_view reached) -> base::Error {
    if (reached == "new-folder:file-written" && !rewritten) {
      rewritten = true;
      write("Samples/pad.aif", std::string(3000, 'q'));
    }
    return {};
  });
  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  setRestoreFaultHook({});
  setStoreClock(nullptr);
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(readFile(projectPath("Samples/pad.aif")), std::string(3000, 'p'));
  EXPECT_EQ(readFile(projectPath("Samples/kick.wav")), "RIFFkick-first");
  EXPECT_EQ(readFile(result.backupPath + "/Samples/pad.aif"), std::string(3000, 'q'));
}

// Live keeps its own earlier sets in Backup/ and its analysis files beside the samples; a pull or
// restore rewrites the folder, and these are not the checkpoint's to take away.
TEST_F(InPlaceRestoreTest, LeavesTheDAWsOwnFilesInPlaceAndNamesWhatCannotStay) {
  write("Backup/Song [2026-01-01 101010].als", "saved with the checkpoint");
  Commit first = saveFirstState();
  write("Backup/Song [2026-01-01 101010].als", "rewritten by Live since");
  write("Backup/Song [2026-01-02 090000].als", "Live's newer backup");
  write("Samples/kick.wav.asd", "analysis");
  write(".DS_Store", "finder");
  write("Samples/desktop.ini", "[.ShellClassInfo]");
  write("Gone/take.wav.asd", "analysis of a folder the checkpoint lacks");
  write("Extra.wav", "RIFF extra");

  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(readFile(projectPath("Backup/Song [2026-01-01 101010].als")), "saved with the checkpoint");
  EXPECT_EQ(readFile(projectPath("Backup/Song [2026-01-02 090000].als")), "Live's newer backup");
  EXPECT_EQ(readFile(projectPath("Samples/kick.wav.asd")), "analysis");
  EXPECT_EQ(readFile(projectPath(".DS_Store")), "finder");
  EXPECT_EQ(readFile(projectPath("Samples/desktop.ini")), "[.ShellClassInfo]");
  EXPECT_EQ(readFile(projectPath("Samples/kick.wav")), "RIFFkick-first");
  EXPECT_FALSE(fs::exists(projectPath("Extra.wav")));
  EXPECT_FALSE(fs::exists(projectPath("Gone")));
  // What could not stay is in the backup folder, and named.
  EXPECT_EQ(result.keptAside,
            (std::vector<std::string>{"Backup/Song [2026-01-01 101010].als", "Gone/take.wav.asd"}));
  EXPECT_EQ(readFile(result.backupPath + "/Backup/Song [2026-01-01 101010].als"), "rewritten by Live since");
  EXPECT_EQ(readFile(result.backupPath + "/Gone/take.wav.asd"), "analysis of a folder the checkpoint lacks");
  EXPECT_EQ(readFile(result.backupPath + "/Extra.wav"), "RIFF extra");
  const std::string notice = keptAsideNotice(result.backupPath, result.keptAside);
  EXPECT_NE(notice.find("\"Backup/Song [2026-01-01 101010].als\", \"Gone/take.wav.asd\""), std::string::npos)
      << notice;
  EXPECT_NE(notice.find(result.backupPath), std::string::npos) << notice;
  // Nothing of it reads as a change of the restored checkpoint.
  base::Result<Status> status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(status->FileChanges.empty());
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

// A file written or saved after the restore was planned (before the items move aside, or while
// they do) is never moved into the backup with the rest: the restore stops with the folder as
// the producer left it. Without a change since the plan, the plan changes nothing.
TEST_F(InPlaceRestoreTest, AFolderThatChangedSinceThePlanIsLeftAsItWas) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  editAfterCheckpoint();
  base::Result<PlannedFolder> plan = PlanFolderItems(root_);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  struct Case {
    const char* point;
    const char* path;
    std::string bytes;
    const char* named;  // in the error
  } cases[] = {
      {"in-place:journal-moving-out", "Samples/vocal-take.wav", "RIFF take", "Samples/vocal-take.wav"},
      {"in-place:journal-moving-out", "Extra.wav", "RIFF extrb", "Extra.wav"},  // same size, saved again
      {"in-place:plan-checked", "Samples/vocal-take.wav", "RIFF take", "Samples/vocal-take.wav"},
      {"in-place:plan-checked", "Notes/idea.txt", "second idea, longer", "Notes/idea.txt"},
      {"in-place:plan-checked", "Takes/one.wav", "RIFF one", "Takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + c.path);
    const auto before = treeState(root_);
    setRestoreFaultHook([&](std::string_view reached) -> base::Error {
      if (reached == c.point) testing_support::writeFile(projectPath(c.path), c.bytes);
      return {};
    });
    RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "", nullptr, &*plan);
    setRestoreFaultHook({});
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error.is(kFolderChangedSincePlan)) << result.error.message();
    EXPECT_NE(result.error.message().find(c.named), std::string::npos) << result.error.message();
    EXPECT_TRUE(result.backupPath.empty());
    auto expected = before;
    expected[c.path] = base::objectId(c.bytes);
    if (std::string(c.path).starts_with("Takes/")) expected["Takes"] = "dir";
    EXPECT_EQ(treeState(root_), expected);
    EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
    for (const fs::path& backup : tmpFolders(root_, "restore-backup-")) {
      EXPECT_FALSE(fs::exists(backup / c.path)) << backup;
    }
    // Back as planned.
    fs::remove(projectPath("Samples/vocal-take.wav"));
    fs::remove_all(projectPath("Takes"));
    write("Extra.wav", "RIFF extra");
    write("Notes/idea.txt", "second idea");
    plan = PlanFolderItems(root_);
  }
  auto expected = restoredState(first);
  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "", nullptr, &*plan);
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(treeState(root_), expected);
#endif
}

// Items that can only be copied into the backup (as onto another volume) get new times there:
// they are compared with the plan by type and size, so a folder the producer left alone is still
// rewritten, and a file that grew since the plan still stops the rewrite.
TEST_F(InPlaceRestoreTest, ItemsCopiedAsideAreComparedWithThePlanWithoutTheirNewTimes) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  editAfterCheckpoint();
  const auto expected = restoredState(first);
  const auto before = treeState(root_);
  platform::ScopedFaultHook copies([](platform::FaultPoint p) {
    return p == platform::FaultPoint::kMoveRename ? EXDEV : 0;
  });
  base::Result<PlannedFolder> plan = PlanFolderItems(root_);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  setRestoreFaultHook([&](std::string_view reached) -> base::Error {
    if (reached == "in-place:plan-checked") write("Notes/idea.txt", "second idea, longer");
    return {};
  });
  RestoreInPlaceResult refused = RestoreInPlace(root_, first.ID, "", nullptr, &*plan);
  setRestoreFaultHook({});
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error.is(kFolderChangedSincePlan)) << refused.error.message();
  auto grown = before;
  grown["Notes/idea.txt"] = base::objectId("second idea, longer");
  EXPECT_EQ(treeState(root_), grown);

  write("Notes/idea.txt", "second idea");
  plan = PlanFolderItems(root_);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "", nullptr, &*plan);
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(treeState(root_), expected);
#endif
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

TEST_F(InPlaceRestoreTest, ASaveWhileFilesMoveIsRefusedAndLatestStaysWhole) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  editAfterCheckpoint();
  Commit second = save("second");
  base::Result<Commit> during = base::Error::New("no save was tried");
  setRestoreFaultHook([&](std::string_view point) -> base::Error {
    if (point == "in-place:moving-item" && !during.ok()) during = SaveCheckpointWithAuthor(root_, "during", "", "");
    return {};
  });
  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  setRestoreFaultHook(nullptr);
  ASSERT_FALSE(result.error) << result.error.message();
  ASSERT_FALSE(during.ok());
  EXPECT_TRUE(during.error().is(kInPlaceRestoreRunning)) << during.error().message();
  base::Result<Commit> latest = ResolveCommit(root_, "latest");
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest->ID, second.ID);
  // Once the restore is done saving works again and keeps the restored files.
  base::Result<Commit> after = SaveCheckpointWithAuthor(root_, "after", "", "");
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->Files->size(), first.Files->size());
#endif
}

TEST_F(InPlaceRestoreTest, OlderBackupsGoOnlyWhenTheStoreHoldsAllTheyHold) {
  Commit first = saveFirstState();
  editAfterCheckpoint();
  Commit second = save("second");
  auto restore = [&](const Commit& c) {
    RestoreInPlaceResult result = RestoreInPlace(root_, c.ID, "");
    EXPECT_FALSE(result.error) << result.error.message();
    return result.backupPath;
  };
  const std::string a = restore(first);
  EXPECT_TRUE(fs::exists(a)) << "the latest backup is always kept";
  const std::string b = restore(second);
  EXPECT_FALSE(fs::exists(a)) << "every file of the older backup is stored";
  // A file that was never saved makes its backup worth keeping, also when it is older.
  write("Unsaved take.wav", "RIFF never saved");
  const std::string c = restore(first);
  EXPECT_FALSE(fs::exists(b));
  const std::string d = restore(second);
  EXPECT_EQ(readFile(c + "/Unsaved take.wav"), "RIFF never saved");
  std::vector<fs::path> kept = {c, d};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(tmpFolders(root_, "restore-backup-"), kept);
}

// An older backup kept for an unsaved file at its top (as the set each pull writes anew is) is not
// walked below it again: its samples, all held, cost the cleanup nothing.
TEST_F(InPlaceRestoreTest, AnOlderBackupKeptForAFileAtItsTopIsNotWalkedBelowIt) {
  for (int i = 0; i < 30; ++i) write("Samples/Kit/hit " + std::to_string(i) + ".wav", "RIFF hit " + std::to_string(i));
  Commit first = saveFirstState();
  editAfterCheckpoint();
  Commit second = save("second");
  write("Unsaved take.wav", "RIFF never saved");
  RestoreInPlaceResult older = RestoreInPlace(root_, first.ID, "");
  ASSERT_FALSE(older.error) << older.error.message();
  RestoreInPlaceResult latest = RestoreInPlace(root_, second.ID, "");
  ASSERT_FALSE(latest.error) << latest.error.message();
  ASSERT_TRUE(fs::exists(older.backupPath + "/Samples/Kit/hit 0.wav"));

  testing_support::SyscallCounter counter;
  keepLatestRestoreBackup(root_, latest.backupPath);
  const testing_support::SyscallCounts counts = counter.counts();
  EXPECT_EQ(readFile(older.backupPath + "/Unsaved take.wav"), "RIFF never saved");
  EXPECT_LE(counts.stats, 20) << counts.describe();  // a walk below takes two for each sample
}

// An unsaved file that the latest backup holds as the very same file keeps nothing more in an older
// backup; a copy of it, however alike, is another file that the older backup may alone hold.
TEST_F(InPlaceRestoreTest, AnOlderBackupGoesOnlyWhereTheLatestHoldsItsUnsavedFilesThemselves) {
  Commit first = saveFirstState();
  editAfterCheckpoint();
  Commit second = save("second");
  for (const bool sameFile : {true, false}) {
    SCOPED_TRACE(sameFile ? "the same file" : "a copy");
    write("Unsaved take.wav", "RIFF never saved");
    RestoreInPlaceResult older = RestoreInPlace(root_, first.ID, "");
    ASSERT_FALSE(older.error) << older.error.message();
    const std::string unsaved = older.backupPath + "/Unsaved take.wav";
    ASSERT_EQ(readFile(unsaved), "RIFF never saved");
    // The producer brings the take back before the next restore.
    if (sameFile) {
      fs::create_hard_link(unsaved, projectPath("Unsaved take.wav"));
    } else {
      fs::copy_file(unsaved, projectPath("Unsaved take.wav"));
    }
    RestoreInPlaceResult latest = RestoreInPlace(root_, second.ID, "");
    ASSERT_FALSE(latest.error) << latest.error.message();
    EXPECT_EQ(readFile(latest.backupPath + "/Unsaved take.wav"), "RIFF never saved");
    EXPECT_EQ(fs::exists(older.backupPath), !sameFile);
  }
}

TEST_F(InPlaceRestoreTest, AFileThatAppearsWhileItemsMoveInIsKeptAndReported) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  editAfterCheckpoint();
  bool saved = false;
  setRestoreFaultHook([&](std::string_view point) -> base::Error {
    // The DAW saves the set while the restore is about to move the restored one in.
    if (point == "in-place:moving-item" && !saved) {
      testing_support::writeFile(projectPath("Song.als"), "saved by the DAW");
      saved = true;
    }
    return {};
  });
  RestoreInPlaceResult result = RestoreInPlace(root_, first.ID, "");
  setRestoreFaultHook(nullptr);
  ASSERT_FALSE(result.error) << result.error.message();
  ASSERT_FALSE(result.conflictPath.empty());
  EXPECT_EQ(readFile(result.conflictPath + "/Song.als"), "saved by the DAW");
  base::Result<Status> status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  ASSERT_FALSE(status->Notices.empty());
  EXPECT_NE(status->Notices[0].find(result.conflictPath), std::string::npos) << status->Notices[0];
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
  // The older backup held only stored checkpoints' files: the later restore removed it.
  EXPECT_EQ(tmpFolders(root_, "restore-backup-").size(), 1u);
  EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
}

}  // namespace
}  // namespace store
