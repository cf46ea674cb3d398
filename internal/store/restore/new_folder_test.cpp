#include "internal/store/restore/new_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/init.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/scan/portable_sets.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/saved_sets.h"
#include "internal/store/restore/destination_claims.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/ready_copies.h"
#include "internal/store/status.h"
#include "internal/testing/restore_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using restore_testing::RestoreFixture;
using restore_testing::treeState;
using testing_support::readFile;

class NewFolderRestoreTest : public RestoreFixture {};

// Restores whose writers and flushes, several at once, meet at the fault points.
class NewFolderRestoreThreadsTest : public NewFolderRestoreTest {
 protected:
  std::mutex mu_;
  std::condition_variable changed_;
};

std::string setText(const std::string& path) { return abletonXMLBytes(readFile(path)).value().xml; }

TEST_F(NewFolderRestoreTest, WritesTheCheckpointAndPointsItsSetIntoTheNewFolder) {
  Commit first = saveFirstState();
  auto before = treeState(root_);
  write("Notes/idea.txt", "edited after the checkpoint");

  auto restored = Restore(root_, first.ID, dest());
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_EQ(restored->ID, first.ID);
  EXPECT_EQ(treeState(dest()).size(), before.size());
  EXPECT_EQ(treeState(dest())["Samples/kick.wav"], before["Samples/kick.wav"]);
  EXPECT_EQ(treeState(dest())["Notes/idea.txt"], before["Notes/idea.txt"]);
  // A plain restore leaves no store folder behind, and the project is untouched.
  EXPECT_FALSE(fs::exists(dest() + "/.tamsel"));
  EXPECT_EQ(readFile(projectPath("Notes/idea.txt")), "edited after the checkpoint");
  // The set as saved comes back, its sample reference made relative to the new folder.
  std::string xml = setText(dest() + "/Song.als");
  EXPECT_NE(xml.find("<RelativePath Value=\"Samples/kick.wav\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find(root_), std::string::npos);
}

TEST_F(NewFolderRestoreTest, RefusesDestinationsItCannotUse) {
  Commit first = saveFirstState();
  testing_support::writeFile(path("Full/keep.txt"), "keep");
  fs::create_directories(path("HasEmptyFolder/sub"));
  testing_support::writeFile(path("AFile"), "x");
  struct Case {
    std::string dest;
    std::string message;
  } cases[] = {
      {"", "destination is required"},
      {path("Full"), path("Full") + " already exists and is not empty"},
      {path("HasEmptyFolder"), path("HasEmptyFolder") + " already exists and is not empty"},
      {path("AFile"), path("AFile") + " exists and is not a directory"},
  };
  for (const Case& c : cases) {
    auto restored = Restore(root_, first.ID, c.dest);
    ASSERT_FALSE(restored.ok()) << c.dest;
    EXPECT_EQ(restored.error().message(), c.message);
  }
  EXPECT_EQ(readFile(path("Full/keep.txt")), "keep");
  EXPECT_TRUE(fs::is_directory(path("HasEmptyFolder/sub")));
  // Only an empty store folder is accepted as empty.
  fs::create_directories(path("OnlyStore/.tamsel"));
  EXPECT_TRUE(Restore(root_, first.ID, path("OnlyStore")).ok());
}

// A disk that fills up while the files are copied is told as the destination running out of
// space, never by the library object that was being read, and the undo leaves nothing there.
TEST_F(NewFolderRestoreTest, ADestinationOutOfSpaceIsNamedAndLeftAsItWas) {
  Commit first = saveFirstState();
  fs::create_directories(path("Empty"));
  for (const std::string& target : {path("New"), path("Empty")}) {
    SCOPED_TRACE(target);
    platform::ScopedFaultHook hook([](platform::FaultPoint point) {
      if (point == platform::FaultPoint::kCloneFile) return EOPNOTSUPP;  // copied, not cloned
      return point == platform::FaultPoint::kHashedCopyWrite ? ENOSPC : 0;
    });
    auto restored = Restore(root_, first.ID, target);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().message(),
              target + " ran out of space while the checkpoint was restored there; nothing was left there.");
    EXPECT_EQ(restored.error().findErrno(), ENOSPC);
  }
  EXPECT_FALSE(fs::exists(path("New")));
  EXPECT_TRUE(fs::is_empty(path("Empty")));
}

TEST_F(NewFolderRestoreTest, AFailureWhileWritingRemovesWhatTheRestoreMade) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  fs::create_directories(path("Empty"));
  for (const std::string& target : {path("New"), path("Empty")}) {
    std::atomic<int> written{0};  // the files are written several at once
    setRestoreFaultHook([&](std::string_view point) -> base::Error {
      if (point == "new-folder:file-written" && ++written == 3) return base::Error::New("disk full");
      return {};
    });
    auto restored = Restore(root_, first.ID, target);
    setRestoreFaultHook(nullptr);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().message(), "disk full");
  }
  EXPECT_FALSE(fs::exists(path("New")));
  EXPECT_TRUE(fs::is_directory(path("Empty")));
  EXPECT_TRUE(fs::is_empty(path("Empty")));
#endif
}

// Each flush mostly waits for the disk: the restored files are flushed several at once, and a
// failed flush still fails the restore and removes what it made.
TEST_F(NewFolderRestoreThreadsTest, TheRestoredFilesAreFlushedSeveralAtOnce) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  bool written = false;  // every file is written: the flushes that follow are the restore's own
  int inFlight = 0;
  int most = 0;
  int flushes = 0;
  bool waited = false;
  bool failOne = false;
  setRestoreFaultHook([&](std::string_view point) -> base::Error {
    std::lock_guard<std::mutex> lock(mu_);
    if (point == "new-folder:file-written") written = true;
    return {};
  });
  platform::ScopedFaultHook hook([&](platform::FaultPoint point) {
    if (point != platform::FaultPoint::kWrittenPathSync) return 0;
    std::unique_lock<std::mutex> lock(mu_);
    if (!written) return 0;
    if (failOne) return ++flushes == 2 ? EIO : 0;
    most = std::max(most, ++inFlight);
    changed_.notify_all();
    // The first flush waits for a second one to begin beside it; flushed one after another,
    // none ever does.
    if (!waited) {
      waited = true;
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return most > 1; });
    }
    --inFlight;
    return 0;
  });
  auto restored = Restore(root_, first.ID, dest());
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_GT(most, 1);

  {
    std::lock_guard<std::mutex> lock(mu_);
    written = false;
    failOne = true;
  }
  restored = Restore(root_, first.ID, path("Again"));
  setRestoreFaultHook(nullptr);
  ASSERT_FALSE(restored.ok());
  EXPECT_NE(restored.error().message().find("save the restored files to disk"), std::string::npos)
      << restored.error().message();
  EXPECT_FALSE(fs::exists(path("Again")));
#endif
}

// Each copy mostly waits for the disk: the files of a restore are written several at once, and a
// failure in any writer still fails the restore and removes what it made.
TEST_F(NewFolderRestoreThreadsTest, TheFilesAreWrittenSeveralAtOnce) {
#ifndef TAMSEL_FAULT_POINTS
  GTEST_SKIP() << "fault points are not compiled into this build";
#else
  Commit first = saveFirstState();
  int written = 0;
  bool released = false;
  // The first written file holds its writer until a second file is written beside it; written one
  // after another, none ever is.
  setRestoreFaultHook([&](std::string_view point) -> base::Error {
    if (point != "new-folder:file-written") return {};
    std::unique_lock<std::mutex> lock(mu_);
    ++written;
    changed_.notify_all();
    if (written == 1) {
      released = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return written > 1; });
    }
    return {};
  });
  auto restored = Restore(root_, first.ID, dest());
  setRestoreFaultHook(nullptr);
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_TRUE(released) << "no second file was written while the first was held";
  auto before = treeState(root_);
  auto after = treeState(dest());
  EXPECT_EQ(after.size(), before.size());
  for (const char* file : {"Samples/kick.wav", "Samples/pad.aif", "Notes/idea.txt"}) {
    EXPECT_EQ(after[file], before[file]) << file;
  }

  // A writer other than the calling thread fails: the others stop, and nothing is left behind.
  const std::thread::id caller = std::this_thread::get_id();
  bool failed = false;
  bool held = false;
  setRestoreFaultHook([&](std::string_view point) -> base::Error {
    if (point != "new-folder:file-written") return {};
    std::unique_lock<std::mutex> lock(mu_);
    if (std::this_thread::get_id() == caller) {
      // The calling thread writes the set first; it waits here until another writer has failed.
      if (!held) changed_.wait_for(lock, std::chrono::seconds(20), [&] { return failed; });
      held = true;
      return {};
    }
    if (failed) return {};
    failed = true;
    changed_.notify_all();
    return base::Error::New("disk full");
  });
  restored = Restore(root_, first.ID, path("Again"));
  setRestoreFaultHook(nullptr);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().message(), "disk full");
  EXPECT_FALSE(fs::exists(path("Again")));
#endif
}

TEST_F(NewFolderRestoreTest, BackupSetsAndUnreadableSetsAreWrittenAsStored) {
  write("Backup/Song [2026-05-11].als", setPlaying({projectPath("kick.wav")}));
  write("kick.wav", "RIFF");
  write("Broken.als", "not a set at all");
  Commit first = save("with backup");
  ASSERT_TRUE(Restore(root_, first.ID, dest()).ok());
  EXPECT_EQ(readFile(dest() + "/Broken.als"), "not a set at all");
  // The backup set is written as the checkpoint gives it and never localised.
  ASSERT_TRUE(first.AbletonSets);
  for (const AbletonSetEntry& set : *first.AbletonSets) {
    if (set.Path != "Backup/Song [2026-05-11].als") continue;
    auto expected = set.OriginalBlob.empty() ? store::readFileBytes(verifiedObjectPath(root_, set.Blob).value())
                                             : savedAbletonSetBytes(root_, set);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(readFile(dest() + "/" + set.Path), *expected);
  }
}

// Copies made while the objects arrived are moved into place, each only for the path and object
// it was made for; whatever has no such copy is copied from its object as always.
TEST_F(NewFolderRestoreTest, ReadyCopiesAreMovedIntoPlaceAndTheRestIsCopied) {
  Commit first = saveFirstState();
  auto before = treeState(root_);
  std::map<std::string, std::string> blobs;
  for (const FileEntry& file : *first.Files) blobs[file.Path] = file.Blob;

  base::Result<std::unique_ptr<ReadyCopyWriter>> writer = ReadyCopyWriter::Start(root_, first);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  (*writer)->objectArrived(blobs["Samples/kick.wav"]);
  (*writer)->objectArrived(blobs["Song.als"]);  // a set may be rewritten: never copied ahead
  ReadyCopies ready = (*writer)->finish();
  EXPECT_EQ(ready.blobs, (std::map<std::string, std::string>{{"Samples/kick.wav", blobs["Samples/kick.wav"]}}));
  const std::string kickCopy = ready.folder + "/Samples/kick.wav";
  ASSERT_TRUE(fs::exists(kickCopy));
  const auto kickInode = lstatPath(kickCopy)->inode;
  // A copy that is not listed, or listed for another object, is never taken.
  write(".tamsel/tmp/" + fs::path(ready.folder).filename().string() + "/Notes/idea.txt", "not the checkpoint's");
  write(".tamsel/tmp/" + fs::path(ready.folder).filename().string() + "/Samples/pad.aif", "not the checkpoint's");
  ready.blobs["Samples/pad.aif"] = blobs["Samples/kick.wav"];

  auto restored = Restore(root_, first.ID, dest(), &ready);
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  auto after = treeState(dest());
  for (const char* file : {"Samples/kick.wav", "Samples/pad.aif", "Notes/idea.txt"}) EXPECT_EQ(after[file], before[file]) << file;
  EXPECT_EQ(lstatPath(dest() + "/Samples/kick.wav")->inode, kickInode) << "moved, not copied again";
  EXPECT_FALSE(fs::exists(kickCopy));
  const std::string folder = ready.folder;
  writer->reset();
  EXPECT_FALSE(fs::exists(folder)) << "the copies' folder goes with its writer";
}

// Two restores into one destination: the claim decides, the loser's folder is untouched.
TEST_F(NewFolderRestoreTest, OneDestinationOneRestoreInOneProcessAndInTwo) {
  Commit first = saveFirstState();
  auto held = claimRestoreDestination(dest(), "");
  ASSERT_TRUE(held.ok()) << held.error().message();
  auto second = Restore(root_, first.ID, dest());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "a restore into " + dest() + " is still running");
  EXPECT_TRUE(holdsOnlyRestoreDestinationRecord(dest()));
  EXPECT_TRUE(refuseUnfinishedRestoreDestination(dest()).ok()) << "a running restore is not refused";
  held->undo();
  EXPECT_FALSE(fs::exists(dest()));

  // Another process claims the folder and dies before it finished.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto claim = claimRestoreDestination(dest(), "");
    char c = claim.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    sleep(30);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto whileRunning = Restore(root_, first.ID, dest());
  ASSERT_FALSE(whileRunning.ok());
  EXPECT_EQ(whileRunning.error().message(), "a restore into " + dest() + " is still running");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  // Unfinished now: the store refuses to open it, a new restore reclaims it.
  base::Error refused = Init(dest());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.message(), dest() +
                                   " is an unfinished restore: Pelmo stopped before every file was written. Restore "
                                   "the snapshot into this folder again, or delete it.");
  testing_support::writeFile(dest() + "/half-written.wav", "half");
  // Its status says so too, rather than listing the files written so far as a new project's.
  auto status = GetStatus(dest());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), refused.message());
  ASSERT_TRUE(Restore(root_, first.ID, dest()).ok());
  EXPECT_FALSE(fs::exists(dest() + "/half-written.wav"));
  EXPECT_TRUE(Init(dest()).ok());
}

TEST_F(NewFolderRestoreTest, ReclaimKeepsWhetherTheFirstRestoreCreatedTheFolder) {
  Commit first = saveFirstState();
  {
    auto abandoned = claimRestoreDestination(dest(), "");
    ASSERT_TRUE(abandoned.ok());
    EXPECT_TRUE(abandoned->created());
  }  // dropped without release: the lock ends as with a dead process
  auto reclaimed = claimRestoreDestination(dest(), "");
  ASSERT_TRUE(reclaimed.ok()) << reclaimed.error().message();
  EXPECT_TRUE(reclaimed->created());
  reclaimed->undo();
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(NewFolderRestoreTest, EntriesBelowANestedStoreFolderAreLeftOutWithANotice) {
  Commit first = saveFirstState();
  // A record as an earlier scan wrote it, listing a store folder below the top level.
  Commit legacy = first;
  legacy.ParentIDs = {first.ID};
  legacy.Directories->push_back({"Ideas/Verse/.tamsel"});
  legacy.Files->push_back({"Ideas/Verse/.tamsel/ideas.json", base::objectId("{}"), 2, "other"});
  legacy.ID.clear();
  legacy.ID = commitID(legacy).value();
  ASSERT_FALSE(writeJSON(commitPath(root_, legacy.ID), legacy));
  ASSERT_FALSE(compareAndSwapRef(root_, "main", first.ID, legacy.ID));

  testing::internal::CaptureStderr();
  auto restored = Restore(root_, legacy.ID, dest());
  const std::string notices = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_EQ(readFile(dest() + "/Samples/kick.wav"), "RIFFkick-first");
  EXPECT_FALSE(fs::exists(dest() + "/Ideas"));
  EXPECT_NE(notices.find("Pelmo left out 1 file of checkpoint "), std::string::npos) << notices;
}

TEST_F(NewFolderRestoreTest, ADestinationInsideTheProjectOrItsStoreIsRefused) {
  Commit first = saveFirstState();
  fs::create_symlink(root_, path("Link to Song"));
  for (const std::string& inside : {root_ + "/Restored", root_, root_ + "/.tamsel/tmp/Restored",
                                    root_ + "/pelmo/Restored", path("Link to Song") + "/Restored"}) {
    auto restored = RestoreContext(Context(), root_, first.ID, inside);
    ASSERT_FALSE(restored.ok()) << inside;
    EXPECT_NE(restored.error().message().find("lies inside the project folder"), std::string::npos)
        << restored.error().message();
  }
  EXPECT_FALSE(fs::exists(root_ + "/Restored"));
  EXPECT_TRUE(RestoreContext(Context(), root_, first.ID, dest()).ok());
}

TEST_F(NewFolderRestoreTest, OnlyANotFoundAnswerCountsAsAMissingDestination) {
  fs::create_directories(path("Existing"));
  testing_support::writeFile(path("file.txt"), "x");
  fs::create_symlink("loop", path("loop"));
  fs::create_symlink("nowhere", path("dangling"));
  const struct {
    std::string dest;
    bool missing;
  } cases[] = {
      {path("Absent"), true},
      {path("Existing"), false},
      {path("file.txt"), false},
      {path("dangling"), false},
      {path("loop/Restored"), false},      // a loop of links: the look-up fails, not "not found"
      {path("file.txt/Restored"), false},  // a file in the way
  };
  for (const auto& c : cases) EXPECT_EQ(destinationMissing(c.dest), c.missing) << c.dest;
}

TEST_F(NewFolderRestoreTest, AFinishedMarkerCountsAsFinished) {
  Commit first = saveFirstState();
  testing_support::writeFile(dest() + "/.tamsel/restore-destination.lock", "{\"version\":1,\"created\":true}\n");
  testing_support::writeFile(dest() + "/.tamsel/restore-destination.done", "");
  EXPECT_TRUE(restoreDestinationFinished(dest()));
  EXPECT_TRUE(refuseUnfinishedRestoreDestination(dest()).ok());
  auto restored = Restore(root_, first.ID, dest());
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().message(), dest() + " already exists and is not empty");
}

}  // namespace
}  // namespace store
