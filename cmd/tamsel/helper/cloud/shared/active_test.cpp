/*
 * Exercises the table of running transfers through its public functions, on a real folder, since
 * the keys come from the file system. The cases cover different spellings of one folder, racing
 * registrations, end functions that run late, the session marks and the status snapshot. The table
 * is shared by the whole process, so each test ends the operations it was granted.
 */
#include "cmd/tamsel/helper/cloud/shared/active.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// dir must stay declared before project, whose initialiser uses it. The folder is created before
// each test so that its key comes from device and inode, not from the path.
struct CloudActiveTest : ::testing::Test {
  testing_support::TempDir dir;
  fs::path project = dir / "Song Project";
  void SetUp() override { fs::create_directories(project); }
};

TEST_F(CloudActiveTest, EverySpellingOfOneFolderIsOneTransfer) {
  fs::create_directory_symlink(project, dir / "alias");
  const fs::path previous = fs::current_path();
  // The relative spellings below resolve against the current directory, which belongs to the whole
  // process and is therefore put back after the loop.
  fs::current_path(dir.path());
  auto first = beginHelperOwnedCloudSync(project.string());
  ASSERT_TRUE(first.ok());
  for (const std::string& spelling : {project.string() + "/", std::string("Song Project"), std::string("./Song Project/../Song Project"),
                                     (dir / "alias").string()}) {
    SCOPED_TRACE(spelling);
    auto second = beginHelperOwnedCloudSync(spelling);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "cloud sync is already in progress");
    auto pull = beginCloudPull(store::Context(), spelling);
    ASSERT_FALSE(pull.ok());
    EXPECT_EQ(pull.error().message(), "cloud sync is already in progress");
  }
  fs::current_path(previous);
  EXPECT_TRUE(first->context.err().ok()) << "a refused transfer leaves the first alone";
  first->end();
  // The end function cancels through its own copy of the context, and the operation's context must
  // show it.
  EXPECT_FALSE(first->context.err().ok());
  EXPECT_TRUE(first->record->isDone());
  auto again = beginCloudPull(store::Context(), project.string());
  ASSERT_TRUE(again.ok());
  auto upload = beginHelperOwnedCloudSync(project.string());
  EXPECT_FALSE(upload.ok()) << "a running pull refuses an upload";
  again->end();
}

TEST_F(CloudActiveTest, ConcurrentRegistrationsLetExactlyOneIn) {
  std::vector<std::thread> threads;
  std::atomic<int> admitted{0};
  // Sized up front so that each thread writes only its own slot and the vector never reallocates;
  // the slots need no lock because they are read after the joins.
  std::vector<std::function<void()>> ends(8);
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      // Odd threads add a slash, so the race is also between two spellings of the same folder.
      auto operation = beginHelperOwnedCloudSync(project.string() + (i % 2 ? "/" : ""));
      if (operation.ok()) {
        admitted++;
        ends[i] = operation->end;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
  // The winner is ended only after all threads have joined. Ended earlier, it would free the
  // folder and a late thread could rightly be admitted, making the count 2.
  for (auto& end : ends) {
    if (end) end();
  }
}

TEST_F(CloudActiveTest, BlankRootsAndStaleEndFunctions) {
  for (const char* root : {"", "   ", "\t\n"}) {
    auto operation = beginHelperOwnedCloudSync(root);
    ASSERT_FALSE(operation.ok());
    EXPECT_EQ(operation.error().message(), "projectRoot is required");
  }
  auto first = beginHelperOwnedCloudSync(project.string());
  ASSERT_TRUE(first.ok());
  // Takes the record out without running end, so the folder is free while the first context is
  // still live and its end function still pending.
  unregisterActiveCloudSync(first->record);
  auto second = beginHelperOwnedCloudSync(project.string());
  ASSERT_TRUE(second.ok());
  first->end();  // its record is gone and replaced: the later registration stays
  // A late end still cancels its own context, although it found no record to remove.
  EXPECT_FALSE(first->context.err().ok());
  auto running = activeCloudSyncForProject(project.string());
  ASSERT_TRUE(running.ok());
  // Compares record pointers: the table must hold the second registration itself, not merely some
  // entry for the folder.
  EXPECT_EQ(*running, second->record);
  EXPECT_FALSE(second->record->isDone());
  second->end();
}

TEST_F(CloudActiveTest, SessionCompletingAndFinishingMarks) {
  auto operation = beginHelperOwnedCloudSync(project.string());
  ASSERT_TRUE(operation.ok());
  setActiveCloudSyncUploadSession(project.string(), " proj ", " sess-1 ");
  setActiveCloudSyncUploadSession(project.string(), "other", "  ");  // empty session: unchanged
  EXPECT_EQ(activeCloudSyncSession(operation->record), std::make_pair(std::string("proj"), std::string("sess-1")));
  EXPECT_FALSE(activeCloudSyncIsCompleting(operation->record, "sess-1"));
  markActiveCloudSyncCompleting(project.string(), "sess-1");
  // The leading blank is trimmed before the comparison, as it was when the session was stored.
  EXPECT_TRUE(activeCloudSyncIsCompleting(operation->record, " sess-1"));
  EXPECT_FALSE(activeCloudSyncIsCompleting(operation->record, "sess-2"));
  EXPECT_FALSE(activeCloudSyncIsCompleting(nullptr, "sess-1"));
  EXPECT_FALSE(activeCloudSyncIsFinishing(operation->record));
  markActiveCloudSyncFinishing(project.string());
  EXPECT_TRUE(activeCloudSyncIsFinishing(operation->record));
  operation->end();
  EXPECT_EQ(activeCloudSyncSession(nullptr), std::make_pair(std::string(), std::string()));
}

TEST_F(CloudActiveTest, StatusSnapshotPairsJournalAndRunningUpload) {
  const std::string root = project.string();
  cloudUploadStatus none = cloudUploadStatusSnapshot(root);
  EXPECT_TRUE(none.error.ok());
  EXPECT_FALSE(none.journal.has_value());
  EXPECT_FALSE(none.running);

  // This journal is saved while nothing runs, so the snapshot must return it with running false:
  // the two are reported independently.
  store::CloudSyncJournal failed;
  failed.ID = "sync-1";
  failed.ProjectID = "proj";
  failed.Stage = "uploading";
  failed.FailureMessage = "Couldn't upload your snapshots.";
  ASSERT_TRUE(store::SaveCloudSyncJournal(root, failed).ok());
  cloudUploadStatus stored = cloudUploadStatusSnapshot(root);
  ASSERT_TRUE(stored.journal.has_value());
  EXPECT_EQ(stored.journal->FailureMessage, failed.FailureMessage);
  EXPECT_FALSE(stored.running);

  auto pull = beginCloudPull(store::Context(), root);
  ASSERT_TRUE(pull.ok());
  EXPECT_FALSE(cloudUploadStatusSnapshot(root).running) << "a pull is not an upload";
  pull->end();

  // The saved journal has to go first, because a stored one takes precedence and would hide the
  // finishing journal checked below.
  ASSERT_TRUE(store::ClearCloudSyncJournal(root).ok());
  auto upload = beginHelperOwnedCloudSync(root);
  ASSERT_TRUE(upload.ok());
  cloudUploadStatus running = cloudUploadStatusSnapshot(root);
  EXPECT_TRUE(running.running);
  // A running upload alone gives no journal; only the finishing mark set next makes the snapshot
  // supply one.
  EXPECT_FALSE(running.journal.has_value());
  markActiveCloudSyncFinishing(root);
  cloudUploadStatus finishing = cloudUploadStatusSnapshot(root);
  ASSERT_TRUE(finishing.journal.has_value());
  EXPECT_EQ(finishing.journal->Stage, "updating_local_state");
  EXPECT_EQ(finishing.journal->StageCompleted, 1);
  EXPECT_EQ(finishing.journal->StageTotal, 1);
  upload->end();
}

}  // namespace
}  // namespace tamsel
