// Opening a cloud project into a new folder, against the fake cloud service and a real
// S3-compatible server on loopback: folder A publishes its history, the open makes folder B.
#include "cmd/tamsel/helper/cloud/pull/open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/cloud/shared/history.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/helper/cloud/state/projects.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/sync/publish.h"
#include "cmd/tamsel/helper/cloud/sync/sync.h"
#include "cmd/tamsel/helper/routes/restore_routes.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "cmd/tamsel/platform/opener.h"
#include "cmd/tamsel/project/open_document.h"
#include "internal/base/sha256.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/records/config.h"
#include "internal/store/status.h"
#include "internal/store/records/refs.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/missing_tool.h"
#include "internal/testing/project_files.h"
#include "internal/testing/s3_server.h"
#include "internal/testing/syscall_counts.h"
#include "internal/testing/wait_until.h"
#include "tools/fake_cloud_service/fake_cloud_history.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NoDAW final : public platform::Opener {
 public:
  base::Error openURL(const std::string&) override { return {}; }
  base::Error openDocument(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  std::vector<std::string> opened;
};


// The mark an open writes into the folder it made: it names that folder.
void markAsOpened(const std::string& folder) {
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  testing_support::writeFile(folder + "/.tamsel/cloud-open-pending",
                             "{\"device\":" + std::to_string(static_cast<uint64_t>(st.st_dev)) +
                                 ",\"inode\":" + std::to_string(static_cast<uint64_t>(st.st_ino)) + "}\n");
}

class CloudOpenTest : public CloudRouteTest {
 protected:
  CloudOpenTest() : CloudRouteTest(false) {}
  void SetUp() override {
    if (testing_support::s3ServerProgram().empty()) TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed");
    setCloudRetryUnitForTests(5ms);
    setCloudPullOpenDelayForTests(0ms);
    clearCloudCheckpointCacheForTests();
    ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo"));
    FakeCloudService::Options options;
    options.storageAddress = "127.0.0.1:" + std::to_string(server_.port());
    useService(options);
    a_ = (dir_ / "Studio" / "Song").string();
    fs::create_directories(a_);
    testing_support::writeFile(a_ + "/Song.als", testing_support::SetBuilder().tempo("124").gzip());
    testing_support::writeFile(a_ + "/Samples/kick.wav", std::string(64 * 1024, 'k'));
    ASSERT_TRUE(store::SaveCheckpointWithAuthor(a_, "first", "", "").ok());
    // The project's lineage is the folder's it was published from, in every answer of the service.
    pluginCloudProject project = cloudProject("proj_1", "song", *store::EnsureProjectLineageID(a_));
    project.Name = "Song";
    service_->addProject(project);
    history_ = std::make_unique<FakeCloudHistory>(*service_, project);
    ASSERT_FALSE(history_->publish(a_));
    parent_ = (dir_ / "Laptop").string();
    fs::create_directories(parent_);
  }
  void TearDown() override {
    // The opener the pull started last must be done before the fake opener goes.
    EXPECT_TRUE(waitForAbletonProjectOpens(5s));
    setCloudRetryUnitForTests(250ms);
    setCloudPullOpenDelayForTests(700ms);
  }
  Answer open(const std::string& parent, const std::string& id = "proj_1") {
    return call(handleCloudOpenProject, "POST",
                R"({"projectId":")" + id + R"(","parentFolder":")" + parent + R"("})");
  }
  std::vector<std::string> parentEntries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(parent_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // What a killed open leaves: its folder with the store and part of the library, and (marked)
  // the mark of an open under way.
  std::string leftover(const std::string& name, bool marked) {
    const std::string folder = parent_ + "/" + name;
    testing_support::writeFile(folder + "/.tamsel/remote.json", "{}");
    testing_support::writeFile(folder + "/pelmo/objects/sha256/ab/cd/partial", "x");
    if (marked) markAsOpened(folder);
    return folder;
  }

#ifdef TAMSEL_FAULT_POINTS
  // What an open killed at the point leaves: its folder still marked and listed, its pull's
  // journal where the kill left it (the pull stops there the first time it passes it).
  std::string killedOpen(const std::string& name, const char* point) {
    const std::string made = parent_ + "/" + name;
    fs::create_directories(made + "/.tamsel");
    markAsOpened(made);
    EXPECT_FALSE(rememberPendingCloudOpen(made));
    EXPECT_FALSE(store::SaveCloudRemote(made, remoteFromCloudProject("", {}, *fetchPluginCloudProject(
                                                                             store::Context::WithCancel(), "proj_1", "", ""))));
    cloudPullOptions options;
    options.openAfterPull = true;
    options.intoNewFolder = true;
    store::setRestoreFaultHook([point, stopped = std::make_shared<std::atomic<bool>>(false)](
                                   std::string_view reached) -> base::Error {
      if (reached == point && !stopped->exchange(true)) return base::Error::New("killed here");
      return {};
    });
    EXPECT_TRUE(pullCloudProject(store::Context::WithCancel(), made, options).failure);
    store::setRestoreFaultHook({});
    EXPECT_TRUE(fs::exists(store::syncJournalPath(made)));
    return made;
  }
#endif

  testing_support::S3Server server_;
  std::unique_ptr<FakeCloudHistory> history_;
  NoDAW opener_;
  platform::ScopedOpener scopedOpener_{opener_};
  std::string a_;
  std::string parent_;
};

TEST_F(CloudOpenTest, OpensIntoANewFolderByteForByteAndPicksTheNextFreeName) {
  fs::create_directories(parent_ + "/Song Project");  // taken: the open goes next to it

  // A folder given with spaces around it is taken as given: not an absolute path, refused before
  // anything is made.
  const std::vector<std::string> before = parentEntries();
  Answer padded = open("  " + parent_ + "  ");
  EXPECT_EQ(padded.status, 400) << padded.text;
  EXPECT_EQ(parentEntries(), before);

  Answer a = open(parent_);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_TRUE(a.body["ok"].get<bool>()) << a.text;
  const std::string b = parent_ + "/Song Project 2";
  EXPECT_EQ(text(a.body, "targetProjectRoot"), b) << a.text;
  EXPECT_EQ(testing_support::projectFiles(b), testing_support::projectFiles(a_));
  ASSERT_FALSE(testing_support::projectFiles(b).empty());

  auto link = store::LoadCloudRemote(b);
  ASSERT_TRUE(link.ok() && link->has_value());
  EXPECT_EQ((*link)->ProjectID, "proj_1");
  EXPECT_EQ(*store::EnsureProjectLineageID(b), *store::EnsureProjectLineageID(a_)) << "one history, one lineage";
  auto index = loadCloudLocalProjectIndex();
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries[0].localProjectRoot, b);
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  ASSERT_EQ(opener_.opened.size(), 1u);
  EXPECT_EQ(opener_.opened[0].rfind(b + "/", 0), 0u) << opener_.opened[0];
}

// The open resolves the folder it makes once: its first records and the whole pull reach the
// folder and its store through what that found: 13 checks of the folder and 2 of its store, where
// a lookup at every step made 115 and 43.
TEST_F(CloudOpenTest, AnOpenLooksItsNewFolderUpOnce) {
  const std::string made = parent_ + "/Song Project";
  testing_support::SyscallCounter counter({made, made + "/.tamsel"});
  Answer opened = open(parent_);
  ASSERT_EQ(opened.status, 200) << opened.text;
  ASSERT_EQ(text(opened.body, "targetProjectRoot"), made) << opened.text;
  const testing_support::SyscallCounts folder = counter.onPath(0), store = counter.onPath(1);
  EXPECT_LE(folder.metadata(), 14) << "the folder: " << folder.describe();
  EXPECT_LE(store.metadata(), 4) << "its store: " << store.describe();
  EXPECT_EQ(testing_support::projectFiles(made), testing_support::projectFiles(a_));
}

TEST_F(CloudOpenTest, AFailedOpenLeavesTheParentAsItWas) {
  const std::vector<std::string> before = parentEntries();
  service_->script("planPull", {FakeCloudService::failure(500, "The cloud is resting.")});
  Answer failed = open(parent_);
  EXPECT_EQ(service_->count("planPull"), 1);
  EXPECT_GE(failed.status, 400) << failed.text;
  EXPECT_NE(failed.status, 401) << failed.text;
  EXPECT_NE(text(failed.body, "error"), "") << failed.text;
  EXPECT_EQ(parentEntries(), before);
  EXPECT_TRUE(loadCloudLocalProjectIndex()->entries.empty());

  Answer gone = open(parent_, "proj_gone");
  EXPECT_EQ(gone.status, 502) << gone.text;
  EXPECT_EQ(parentEntries(), before);
}

// A blob the storage hands back damaged fails the open after the snapshot library was written:
// the new folder goes all the same.
TEST_F(CloudOpenTest, AnOpenThatFailsAfterItsDownloadsBeganLeavesNoFolder) {
  const std::vector<std::string> before = parentEntries();
  int damaged = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "s3")) {
    if (!entry.is_regular_file() || entry.file_size() != 64 * 1024) continue;
    if (testing_support::readFile(entry.path()) != std::string(64 * 1024, 'k')) continue;
    testing_support::writeFile(entry.path(), std::string(64 * 1024, 'x'));
    damaged++;
  }
  ASSERT_EQ(damaged, 1);
  Answer failed = open(parent_);
  EXPECT_GE(failed.status, 400) << failed.text;
  EXPECT_EQ(parentEntries(), before);
}

// The files of the opened checkpoint are copied while the objects still arrive: one download at a
// time, the next object waits to be flushed until the sample placed before it has its copy.
TEST_F(CloudOpenTest, TheFilesAreCopiedWhileTheirObjectsStillArrive) {
  ASSERT_EQ(setenv("PELMO_CLOUD_DOWNLOAD_CONCURRENCY", "1", 1), 0);
  const std::string b = parent_ + "/Song Project";
  const std::string kickID = base::objectId(std::string(64 * 1024, 'k'));
  auto kickPlaced = [&] {
    base::Result<std::string> path = store::ProjectObjectLibraryPath(b, kickID);
    return path.ok() && fs::exists(*path);
  };
  auto kickCopied = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(b + "/.tamsel/tmp", ec)) {
      if (entry.path().filename().string().starts_with("ready-copies-") &&
          fs::exists(entry.path() / "Samples" / "kick.wav")) {
        return true;
      }
    }
    return false;
  };
  std::atomic<bool> copiedBeforeTheNextObject{false};
  {
    store::platform::ScopedFaultHook hook([&](store::platform::FaultPoint point) {
      if (point != store::platform::FaultPoint::kDownloadSync || copiedBeforeTheNextObject || !kickPlaced()) return 0;
      // Without copies made during the downloads none appears before the last one is flushed.
      testing_support::waitUntil([&] { return kickCopied(); }, 30s);
      copiedBeforeTheNextObject = kickCopied();
      return 0;
    });
    Answer a = open(parent_);
    unsetenv("PELMO_CLOUD_DOWNLOAD_CONCURRENCY");
    ASSERT_EQ(a.status, 200) << a.text;
  }
  EXPECT_TRUE(copiedBeforeTheNextObject);
  EXPECT_EQ(testing_support::projectFiles(b), testing_support::projectFiles(a_));
  for (const auto& entry : fs::directory_iterator(b + "/.tamsel/tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("ready-copies-")) << entry.path();
  }
}

// An open that fails after the files were copied ahead leaves no folder either.
TEST_F(CloudOpenTest, AnOpenThatFailsAfterItsFilesWereCopiedAheadLeavesNoFolder) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "fault points are not compiled in";
#ifdef TAMSEL_FAULT_POINTS
  const std::vector<std::string> before = parentEntries();
  int copied = 0;
  store::setRestoreFaultHook([&](std::string_view reached) -> base::Error {
    if (reached == "new-folder:ready-copy-written") copied++;
    if (reached == "in-place:staged") return base::Error::New("stopped here");
    return {};
  });
  Answer failed = open(parent_);
  store::setRestoreFaultHook({});
  EXPECT_GE(failed.status, 400) << failed.text;
  EXPECT_EQ(copied, 1) << "the sample was copied ahead";
  EXPECT_EQ(parentEntries(), before);
#endif
}

// What a killed open leaves (its folder with the mark, the store and part of the library) is
// taken back by the next open into the same parent, whatever else it holds; a folder no open
// made (unmarked, or a copy of a marked one) is kept.
TEST_F(CloudOpenTest, TheNextOpenTakesBackAKilledOpensFolderButNothingElse) {
  leftover("Song Project", true);
  Answer a = open(parent_);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(text(a.body, "targetProjectRoot"), parent_ + "/Song Project") << a.text;
  EXPECT_FALSE(fs::exists(parent_ + "/Song Project/pelmo/objects/sha256/ab/cd/partial"));
  EXPECT_FALSE(fs::exists(parent_ + "/Song Project/.tamsel/cloud-open-pending"));
  EXPECT_EQ(testing_support::projectFiles(parent_ + "/Song Project"), testing_support::projectFiles(a_));

  // Not marked, or a copy of a marked folder: kept as they are (the copy loses the mark). A
  // killed open's own folder goes whole. (The first folder, without its record, is one an open
  // made before the record existed: the next open does not answer with it.)
  fs::remove(parent_ + "/Song Project/.tamsel/cloud-opened");
  leftover("Song Project 2", false);
  const std::string copied = parent_ + "/Song Project 3";
  fs::copy(leftover("Copied", true), copied, fs::copy_options::recursive);
  fs::remove_all(parent_ + "/Copied");
  testing_support::writeFile(leftover("Song Project 4", true) + "/Samples/half.wav", "half");
  Answer b = open(parent_);
  ASSERT_EQ(b.status, 200) << b.text;
  EXPECT_EQ(text(b.body, "targetProjectRoot"), parent_ + "/Song Project 4") << b.text;
  EXPECT_FALSE(fs::exists(parent_ + "/Song Project 4/Samples/half.wav"));
  EXPECT_TRUE(fs::exists(parent_ + "/Song Project 2/pelmo/objects/sha256/ab/cd/partial"));
  EXPECT_TRUE(fs::exists(copied + "/pelmo/objects/sha256/ab/cd/partial"));
  EXPECT_FALSE(fs::exists(copied + "/.tamsel/cloud-open-pending")) << "a kept folder never keeps the mark";
}

// An open retried into the same parent after the first one kept its folder (its answer never
// reached the window, or the helper was killed after the folder was whole and its next start
// finished it, or the retry finds it first) answers with that folder, says so and opens it: one
// folder, never "Song Project 2". A copy of that folder put at its path is not the one an open
// made: the retry makes a folder of its own.
TEST_F(CloudOpenTest, AnOpenRetriedAfterTheFirstKeptItsFolderAnswersWithThatFolder) {
  const std::string folder = parent_ + "/Song Project";
  auto expectAnsweredAgain = [&](const char* what) {
    SCOPED_TRACE(what);
    Answer again = open(parent_);
    ASSERT_EQ(again.status, 200) << again.text;
    EXPECT_TRUE(again.body["ok"].get<bool>());
    EXPECT_EQ(text(again.body, "targetProjectRoot"), folder);
    EXPECT_NE(text(again.body, "message").find("already opened"), std::string::npos) << again.text;
    EXPECT_EQ(parentEntries(), std::vector<std::string>{"Song Project"});
    EXPECT_EQ(testing_support::projectFiles(folder), testing_support::projectFiles(a_));
    ASSERT_TRUE(waitForAbletonProjectOpens(5s));
    ASSERT_FALSE(opener_.opened.empty());
    EXPECT_EQ(opener_.opened.back().rfind(folder + "/", 0), 0u) << opener_.opened.back();
  };
  Answer first = open(parent_);
  ASSERT_EQ(first.status, 200) << first.text;
  expectAnsweredAgain("the first open's answer was lost");

#ifdef TAMSEL_FAULT_POINTS
  // Killed after the pulled files were in the folder: what the kill leaves, then the helper's
  // next start (or none, when the retry comes first).
  for (const char* point : {"cloud-pull:restored", "cloud-pull:journal-completing", "cloud-pull:refs-applied"}) {
    for (const bool restarted : {true, false}) {
      SCOPED_TRACE(std::string(point) + (restarted ? " after a restart" : " before a restart"));
      fs::remove_all(folder);
      killedOpen("Song Project", point);
      if (restarted) removeAbandonedCloudOpens();
      expectAnsweredAgain(point);
      EXPECT_FALSE(fs::exists(folder + "/.tamsel/cloud-open-pending"));
      EXPECT_TRUE(loadPendingCloudOpens()->empty());
    }
  }
#endif

  // A copy at the folder's path: a new folder beside it.
  fs::rename(folder, parent_ + "/Moved away");
  fs::copy(parent_ + "/Moved away", folder, fs::copy_options::recursive);
  Answer beside = open(parent_);
  ASSERT_EQ(beside.status, 200) << beside.text;
  EXPECT_EQ(text(beside.body, "targetProjectRoot"), parent_ + "/Song Project 2") << beside.text;
}

// An open retried after the other computer synced on top: the folder it answers with is behind
// the cloud, and the answer says so as the folder's status does, never "pulled".
TEST_F(CloudOpenTest, AnOpenRetriedIntoAFolderBehindTheCloudSaysHowTheFolderStands) {
  const std::string folder = parent_ + "/Song Project";
  auto statusState = [&] {
    Answer status = call(handleCloudStatus, "GET", "", {{"projectRoot", folder}});
    EXPECT_EQ(status.status, 200) << status.text;
    return text(status.body, "state");
  };
  Answer first = open(parent_);
  ASSERT_EQ(first.status, 200) << first.text;
  Answer current = open(parent_);
  ASSERT_EQ(current.status, 200) << current.text;
  EXPECT_EQ(text(current.body, "state"), "synced") << current.text;
  EXPECT_EQ(text(current.body, "state"), statusState());

  testing_support::writeFile(a_ + "/Song.als", testing_support::SetBuilder().tempo("126").gzip());
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(a_, "faster", "", "").ok());
  ASSERT_FALSE(history_->publish(a_));
  cloudStatusPlanCache::beginMutation();  // what the helper does around every POST route
  Answer behind = open(parent_);
  cloudStatusPlanCache::endMutation();
  ASSERT_EQ(behind.status, 200) << behind.text;
  EXPECT_TRUE(behind.body["ok"].get<bool>());
  EXPECT_EQ(text(behind.body, "targetProjectRoot"), folder);
  EXPECT_EQ(text(behind.body, "state"), "remote_newer") << behind.text;
  EXPECT_EQ(text(behind.body, "recommendedAction"), "pull_cloud") << behind.text;
  EXPECT_FALSE(text(behind.body, "warning").empty()) << behind.text;
  EXPECT_EQ(text(behind.body, "state"), statusState());
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));

  // A pull of that folder killed while it downloaded: the retried open tells what status does.
  store::CloudSyncJournal killed;
  killed.ID = "pull-20260101T000000.000000000Z";
  killed.ProjectID = "proj_1";
  killed.Direction = "download";
  killed.Stage = "downloading";
  ASSERT_FALSE(store::SaveCloudSyncJournal(folder, killed));
  Answer afterKill = open(parent_);
  ASSERT_EQ(afterKill.status, 200) << afterKill.text;
  EXPECT_EQ(text(afterKill.body, "state"), "pull_incomplete") << afterKill.text;
  EXPECT_EQ(text(afterKill.body, "state"), statusState());
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
}

// A killed open's folder moved away, with a copy put at its path: the helper's next start keeps
// the copy (not the folder the open made) and takes its mark away; the folder moved away loses
// its mark at the first status or sync of it. A folder still where the killed open made it is
// left to the start, and one a running open writes keeps its mark.
TEST_F(CloudOpenTest, AKeptFolderNeverKeepsTheMarkOfAnOpenUnderWay) {
  const std::string made = leftover("Song Project", true);
  ASSERT_FALSE(rememberPendingCloudOpen(made));
  const std::string moved = parent_ + "/Moved Project";
  fs::rename(made, moved);
  fs::copy(moved, made, fs::copy_options::recursive);

  // Status and sync settle through the same call.
  ASSERT_FALSE(settleInterruptedCloudPull(made, folderUse::reading));
  EXPECT_TRUE(fs::exists(made + "/.tamsel/cloud-open-pending")) << "listed: the helper's start settles it";
  ASSERT_FALSE(settleInterruptedCloudPull(moved, folderUse::reading));
  EXPECT_FALSE(fs::exists(moved + "/.tamsel/cloud-open-pending"));
  EXPECT_TRUE(fs::exists(moved + "/pelmo/objects/sha256/ab/cd/partial"));

  removeAbandonedCloudOpens();
  EXPECT_FALSE(fs::exists(made + "/.tamsel/cloud-open-pending"));
  EXPECT_TRUE(fs::exists(made + "/pelmo/objects/sha256/ab/cd/partial"));
  EXPECT_TRUE(loadPendingCloudOpens()->empty());

  // An open under way (its mark locked) keeps its mark through a status.
  const std::string running = leftover("Running Project", true);
  const int held = ::open((running + "/.tamsel/cloud-open-pending").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_FALSE(settleInterruptedCloudPull(running, folderUse::reading));
  EXPECT_TRUE(fs::exists(running + "/.tamsel/cloud-open-pending"));
  ::close(held);
}

// The opens under way are listed per user while they run; the folder a killed open left is
// removed whole by the helper's start when its pull had not begun rewriting it, never a folder
// no open made, nor one another helper's open still writes (its mark locked).
TEST_F(CloudOpenTest, TheHelpersStartRemovesWhatKilledOpensLeftAndNothingElse) {
  std::vector<std::string> listedDuringOpen;
  service_->on("planPull", [&](const FakeCloudService::Call&) {
    listedDuringOpen = *loadPendingCloudOpens();
    return FakeCloudService::failure(500, "The cloud is resting.");
  });
  Answer failed = open(parent_);
  EXPECT_GE(failed.status, 400) << failed.text;
  EXPECT_EQ(listedDuringOpen, std::vector<std::string>{parent_ + "/Song Project"});
  EXPECT_TRUE(loadPendingCloudOpens()->empty()) << "an open that ended is no longer listed";

  const std::string killed = leftover("Killed Project", true);
  const std::string withTake = leftover("Take Project", true);
  testing_support::writeFile(withTake + "/Samples/take.wav", "take");
  const std::string kept = leftover("Kept Project", false);
  const std::string copied = parent_ + "/Copied Project";
  fs::copy(killed, copied, fs::copy_options::recursive);
  const std::string running = leftover("Running Project", true);
  const std::string unlisted = leftover("Unlisted Project", true);
  const std::string gone = parent_ + "/Gone Project";
  for (const std::string& folder : {killed, withTake, kept, copied, running, gone}) {
    ASSERT_FALSE(rememberPendingCloudOpen(folder));
  }
  // Another helper's open holds the mark while it runs.
  const int held = ::open((running + "/.tamsel/cloud-open-pending").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  removeAbandonedCloudOpens();
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(withTake));
  EXPECT_TRUE(fs::exists(kept + "/pelmo/objects/sha256/ab/cd/partial"));
  EXPECT_TRUE(fs::exists(copied + "/pelmo/objects/sha256/ab/cd/partial")) << "a copy is not the folder an open made";
  EXPECT_TRUE(fs::exists(running + "/pelmo/objects/sha256/ab/cd/partial"));
  EXPECT_TRUE(fs::exists(unlisted + "/pelmo/objects/sha256/ab/cd/partial")) << "only listed opens are looked at";
  EXPECT_EQ(*loadPendingCloudOpens(), std::vector<std::string>{running});

  ::close(held);
  removeAbandonedCloudOpens();
  EXPECT_FALSE(fs::exists(running));
  EXPECT_TRUE(loadPendingCloudOpens()->empty());
}

// An open whose pull stops after the files moved into its new folder ends with a whole project
// (the pull finished, no mark left in it) or with no folder at all, whether the open itself
// sees the failure or the helper's next start finds the folder of a killed open.
TEST_F(CloudOpenTest, AnOpenStoppedAfterItsFilesMovedInEndsFinishedOrRemovedWhole) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "fault points are not compiled in";
#ifdef TAMSEL_FAULT_POINTS
  const std::string cloudHead = *store::readRef(a_, "main");
  // The first time only: finishing the pull passes the same points again.
  auto stopAt = [](const char* point) {
    store::setRestoreFaultHook([point, stopped = std::make_shared<std::atomic<bool>>(false)](
                                   std::string_view reached) -> base::Error {
      if (reached == point && !stopped->exchange(true)) return base::Error::New("stopped here");
      return {};
    });
  };
  auto expectWhole = [&](const std::string& folder) {
    EXPECT_FALSE(fs::exists(folder + "/.tamsel/cloud-open-pending"));
    EXPECT_FALSE(fs::exists(store::syncJournalPath(folder)));
    EXPECT_EQ(*store::readRef(folder, "main"), cloudHead);
    EXPECT_EQ(testing_support::projectFiles(folder), testing_support::projectFiles(a_));
    EXPECT_TRUE(store::GetStatus(folder)->FileChanges.empty());
  };
  struct Case {
    const char* point;
    bool kept;
  } cases[] = {
      {"in-place:journal-replaced", false},  // a failed restore undoes itself
      {"cloud-pull:restored", true},
      {"cloud-pull:journal-completing", true},
      {"cloud-pull:refs-applied", true},
  };
  const std::string folder = parent_ + "/Song Project";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    stopAt(c.point);
    Answer stopped = open(parent_);
    store::setRestoreFaultHook({});
    EXPECT_GE(stopped.status, 400) << stopped.text;
    EXPECT_TRUE(loadPendingCloudOpens()->empty());
    if (c.kept) {
      expectWhole(folder);
      fs::remove_all(folder);
    }
    EXPECT_TRUE(parentEntries().empty());
  }

  const std::string finished = killedOpen("Finished Project", "cloud-pull:journal-completing");
  const std::string early = killedOpen("Early Project", "cloud-pull:journal-materializing");
  testing_support::writeFile(early + "/Samples/take.wav", "take");
  removeAbandonedCloudOpens();
  expectWhole(finished);
  EXPECT_FALSE(fs::exists(early));
  EXPECT_TRUE(loadPendingCloudOpens()->empty());
  // The next open leaves the finished folder alone.
  Answer again = open(parent_);
  ASSERT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(text(again.body, "targetProjectRoot"), folder);
  expectWhole(finished);
#endif
}

TEST_F(CloudOpenTest, RequestsAreCheckedBeforeAnythingIsMade) {
  testing_support::writeFile(parent_ + "/file", "x");
  struct Case {
    std::string parent;
    int status;
    std::string error;
  } cases[] = {
      {" ", 400, "parentFolder is required"},
      {parent_ + "/file", 400, parent_ + "/file is not a directory"},
      {parent_ + "/missing", 400, ""},
      {"/usr/share", 400, "/usr/share is a system folder; choose a folder of your own"},
      {"/", 400, "/ is a system folder; choose a folder of your own"},
  };
  for (const Case& c : cases) {
    Answer a = open(c.parent);
    EXPECT_EQ(a.status, c.status) << c.parent << ": " << a.text;
    if (!c.error.empty()) {
      EXPECT_EQ(text(a.body, "error"), c.error);
    }
  }
  signOut();
  EXPECT_EQ(open(parent_).status, 401);
  EXPECT_EQ(parentEntries(), std::vector<std::string>{"file"});
}

// The keyring is slow to answer (a process per read): one open, pull or sync reads it once, and
// the next request reads it again, so a sign-out elsewhere is noticed.
TEST_F(CloudOpenTest, EachCloudRequestReadsTheKeyringOnce) {
  auto served = service_->serveSyncActions();
  ASSERT_TRUE(served);
  forgetAccount();
  credentials_.loads = 0;
  Answer opened = open(parent_);
  ASSERT_EQ(opened.status, 200) << opened.text;
  EXPECT_EQ(credentials_.loads, 1) << "open";
  const std::string b = text(opened.body, "targetProjectRoot");

  credentials_.loads = 0;
  Answer pulled = call(handleCloudPull, "POST", R"({"projectRoot":")" + b + R"("})");
  ASSERT_EQ(pulled.status, 200) << pulled.text;
  EXPECT_EQ(credentials_.loads, 1) << "pull";

  credentials_.loads = 0;
  Answer synced = call(handleCloudSync, "POST", R"({"projectRoot":")" + b + R"("})");
  ASSERT_EQ(synced.status, 200) << synced.text;
  EXPECT_EQ(credentials_.loads, 1) << "sync";

  credentials_.stored.reset();  // signed out by another process: nothing in this one changed
  Answer refused = open(parent_);
  EXPECT_EQ(refused.status, 401) << refused.text;
}

// An account of two songs on two computers. The studio creates and syncs each song; the laptop
// opens both, the studio saves and syncs on, the laptop pulls and publishes a take of each song
// as an idea of its own, and the studio pulls those. The cloud keeps each project's history
// apart: every folder holds its own song's files and ideas, never the other's.
TEST_F(CloudOpenTest, TwoSongsOfOneAccountKeepTheirOwnFilesAndIdeasOnBothComputers) {
  auto served = service_->serveSyncActions([this](const FakeCloudService::Call& call) { history_->recordSync(call); });
  ASSERT_TRUE(served);
  struct Song {
    std::string name;
    std::string idea;
    std::string id;
    std::string studio;
    std::string laptop;
  };
  std::vector<Song> songs = {{"Night Song", "Night Drive", "", "", ""}, {"Day Song", "Morning Take", "", "", ""}};
  auto post = [](HelperRouteFunc handler, const std::string& body) {
    Answer a = call(handler, "POST", body);
    cloudStatusPlanCache::beginMutation();  // as the helper wraps every POST: the next status asks afresh
    cloudStatusPlanCache::endMutation();
    return a;
  };
  auto of = [](const std::string& root) { return R"({"projectRoot":")" + root + R"("})"; };
  // "Get latest here": the cloud's latest written into the folder, which then opens.
  auto getLatest = [](const std::string& root) { return R"({"projectRoot":")" + root + R"(","openAfterPull":true})"; };
  auto save = [](const std::string& root, const std::string& sample, unsigned seed) {
    testing_support::writeFile(root + "/Samples/" + sample + ".wav", std::string(16 * 1024 + seed, char('a' + seed % 26)));
    ASSERT_TRUE(store::SaveCheckpointWithAuthor(root, sample, "", "").ok());
  };
  auto ideaNames = [](const std::string& root) {
    std::set<std::string> names;
    base::Result<std::vector<store::Idea>> ideas = store::ListIdeas(root);
    EXPECT_TRUE(ideas.ok());
    for (const store::Idea& idea : ideas.ok() ? *ideas : std::vector<store::Idea>{}) names.insert(idea.Name);
    return names;
  };
  auto stateOf = [](const std::string& root) {
    Answer a = call(handleCloudStatus, "GET", "", {{"projectRoot", root}});
    return text(a.body, "state");
  };

  unsigned seed = 1;
  for (Song& song : songs) {
    song.studio = (dir_ / "Studio" / song.name).string();
    testing_support::writeFile(song.studio + "/" + song.name + ".als",
                               testing_support::SetBuilder().tempo(std::to_string(90 + seed)).gzip());
    save(song.studio, song.name + " drums", seed++);
    Answer created = post(handleCloudCreateProject,
                          R"({"projectRoot":")" + song.studio + R"(","name":")" + song.name + R"("})");
    ASSERT_EQ(created.status, 200) << created.text;
    song.id = text(created.body["project"], "id");
    Answer synced = post(handleCloudSync, of(song.studio));
    ASSERT_EQ(synced.status, 200) << synced.text;
    EXPECT_EQ(text(synced.body, "state"), "synced") << synced.text;
  }
  ASSERT_NE(songs[0].id, songs[1].id);

  for (Song& song : songs) {
    Answer opened = open(parent_, song.id);
    ASSERT_EQ(opened.status, 200) << opened.text;
    song.laptop = text(opened.body, "targetProjectRoot");
    EXPECT_EQ(song.laptop, parent_ + "/" + song.name + " Project");
    EXPECT_EQ(testing_support::projectFiles(song.laptop), testing_support::projectFiles(song.studio)) << song.name;
  }

  for (Song& song : songs) {
    save(song.studio, song.name + " bass", seed++);
    Answer synced = post(handleCloudSync, of(song.studio));
    ASSERT_EQ(synced.status, 200) << synced.text;
    EXPECT_EQ(text(synced.body, "state"), "synced") << synced.text;
  }
  for (Song& song : songs) {
    EXPECT_EQ(stateOf(song.laptop), "remote_newer") << song.name;
    Answer pulled = post(handleCloudPull, getLatest(song.laptop));
    ASSERT_EQ(pulled.status, 200) << pulled.text;
    EXPECT_EQ(testing_support::projectFiles(song.laptop), testing_support::projectFiles(song.studio)) << pulled.text;
    save(song.laptop, song.idea, seed++);
    Answer published = post(handleCloudPublishAlternate,
                            R"({"projectRoot":")" + song.laptop + R"(","name":")" + song.idea + R"("})");
    ASSERT_EQ(published.status, 200) << published.text;
  }

  for (const Song& song : songs) {
    SCOPED_TRACE(song.name);
    Answer pulled = post(handleCloudPull, getLatest(song.studio));
    ASSERT_EQ(pulled.status, 200) << pulled.text;
    const std::set<std::string> own = {"Main", song.idea};
    EXPECT_EQ(ideaNames(song.studio), own);
    EXPECT_EQ(ideaNames(song.laptop), own);
    EXPECT_EQ(history_->refs(song.id).size(), 2u) << "main and the song's own idea";
    EXPECT_EQ(stateOf(song.studio), "synced");
    EXPECT_EQ(stateOf(song.laptop), "synced");
    for (const auto& [path, id] : testing_support::projectFiles(song.studio)) {
      EXPECT_EQ(path.find(song.name == "Night Song" ? "Day Song" : "Night Song"), std::string::npos) << path;
    }
  }
}

// Folder B, opened from P1, holds only the head's audio; linked to another project P2 and
// synced there, it must still restore P1's older snapshot, whose sample only P1 held.
TEST_F(CloudOpenTest, RelinkingAnOpenedFolderKeepsTheSamplesOnlyThePreviousProjectHeld) {
  const std::string firstSample = std::string(64 * 1024, 'k');
  testing_support::writeFile(a_ + "/Samples/kick.wav", std::string(64 * 1024, 's'));
  base::Result<store::Commit> second = store::SaveCheckpointWithAuthor(a_, "second", "", "");
  ASSERT_TRUE(second.ok());
  ASSERT_FALSE(history_->publish(a_));
  ASSERT_EQ(second->ParentIDs.size(), 1u);
  const std::string firstID = second->ParentIDs[0];

  Answer opened = open(parent_);
  ASSERT_EQ(opened.status, 200) << opened.text;
  const std::string b = text(opened.body, "targetProjectRoot");
  ASSERT_FALSE(store::verifiedObjectPath(b, base::objectId(firstSample)).ok()) << "B holds only the head's audio";

  pluginCloudProject other = cloudProject("proj_2", "empty", "plm_lineage_fedcba9876543210fedcba9876543210");
  service_->addProject(other);
  auto sync = service_->serveSyncActions();
  ASSERT_TRUE(sync);
  Answer linked = call(handleCloudLinkProject, "POST",
                       R"({"projectRoot":")" + b + R"(","projectId":"proj_2","confirmIncompatible":true})");
  ASSERT_EQ(linked.status, 200) << linked.text;
  auto link = store::LoadCloudRemote(b);
  ASSERT_TRUE(link.ok() && link->has_value());
  EXPECT_EQ((*link)->LineageID, *store::EnsureProjectLineageID(b)) << "the link and the folder name one lineage";

  Answer synced = call(handleCloudSync, "POST", R"({"projectRoot":")" + b + R"("})");
  ASSERT_EQ(synced.status, 200) << synced.text;
  // A project made with another lineage stays one to review after the confirmed link: the reply
  // tells the state status gives.
  Answer status = call(handleCloudStatus, "GET", "", {{"projectRoot", b}});
  EXPECT_EQ(text(synced.body, "state"), text(status.body, "state")) << synced.text;
  EXPECT_EQ(store::CloudStorageOrigin(b), service_->origin()) << "P2's storage was confirmed, not deferred";

  const std::string restoredFolder = parent_ + "/First again";
  Answer restored = call(handleRestore, "POST",
                         R"({"projectRoot":")" + b + R"(","checkpointId":")" + firstID + R"(","destination":")" +
                             restoredFolder + R"("})");
  ASSERT_EQ(restored.status, 200) << restored.text;
  EXPECT_EQ(testing_support::readFile(restoredFolder + "/Samples/kick.wav"), firstSample);
}

using CloudOpenStartTest = HelperFixture;

// A helper that starts finds the open a killed helper left and removes its folder.
TEST_F(CloudOpenStartTest, AStartingHelperRemovesAKilledOpensFolder) {
  const std::string folder = (dir_ / "Laptop" / "Song Project").string();
  testing_support::writeFile(folder + "/pelmo/objects/sha256/ab/cd/partial", "x");
  markAsOpened(folder);
  ASSERT_FALSE(rememberPendingCloudOpen(folder));
  start();
  testing_support::waitUntil([&] { return !fs::exists(folder) && loadPendingCloudOpens()->empty(); }, 60s);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(dir_ / "Laptop"));
  EXPECT_TRUE(loadPendingCloudOpens()->empty());
}

TEST(CloudOpenNamesTest, FolderNamesAndTheirCounter) {
  struct Case {
    const char* name;
    const char* slug;
    const char* folder;
  } cases[] = {
      {"Beat", "", "Beat Project"},
      {"Live Set project", "", "Live Set project"},
      {"a/b:c", "", "a-b-c Project"},
      {"", "", "Pelmo Project"},
      {"", "my-slug", "my-slug Project"},
      {" ..hidden\t\tname.. ", "", "hidden name Project"},
      {"..", "", "Pelmo Project"},
  };
  for (const Case& c : cases) {
    store::CloudProjectSummary s;
    s.Name = c.name;
    s.Slug = c.slug;
    EXPECT_EQ(cloudProjectFolderName(s), c.folder) << c.name;
  }
  testing_support::TempDir dir;
  store::CloudProjectSummary beat;
  beat.Name = "Beat";
  fs::create_directories(dir / "Beat Project");
  testing_support::writeFile(dir / "Beat Project 2", "a file counts as taken");
  EXPECT_EQ(*uniqueCloudProjectDestination(dir.path().string(), beat), (dir / "Beat Project 3").string());
  for (int n = 3; n <= 200; ++n) fs::create_directories(dir / ("Beat Project " + std::to_string(n)));
  auto full = uniqueCloudProjectDestination(dir.path().string(), beat);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message(), "could not choose a new project folder in " + dir.path().string());
}

}  // namespace
}  // namespace tamsel
