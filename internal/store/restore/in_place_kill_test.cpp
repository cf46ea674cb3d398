// A real kill: a child process runs an in-place restore of a generated project and is killed
// with SIGKILL at each named fault point, inside the copy fallback of its item moves, and at
// random moments. After each kill, the next status alone (at the named points, and after every
// other random moment) or opening of the store must leave the folder holding exactly the old
// files or exactly the restored checkpoint's, with the other state kept in a backup folder.
// The DAW's own files (a Backup set, .asd files), which no checkpoint holds, are in place either
// way, and one that cannot be (its folder is not in the checkpoint) is named by status.
//
// The child is this test program itself, started again (a fresh single-threaded process): it
// runs the restore before any test (KillChild, a GoogleTest environment) and never reaches them.
// TAMSEL_KILL_ROUNDS raises the number of random rounds (20 by default, a few seconds in all).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

#include "internal/store/init.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/in_place.h"
#include "internal/store/restore/new_folder.h"
#include "internal/store/restore/restore_leftovers.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/status.h"
#include "internal/testing/restore_test_support.h"

extern char** environ;

namespace store {
namespace {

namespace fs = std::filesystem;
using restore_testing::tmpFolders;
using restore_testing::treeState;
using State = std::map<std::string, std::string>;

const char* env(const char* name) {
  const char* v = getenv(name);
  return v == nullptr ? "" : v;
}

// How the child dies: at a named point of the restore, at the n-th call of one of the item
// move's system steps (with every rename failing, so each move takes the copy fallback), or
// not at all (the parent kills it at a random moment).
struct KillPlan {
  std::string point;
  int nth = 1;
};

// Runs in the child: the restore, with the kill armed; exits with 0 when it restored.
[[noreturn]] void runKillChild() {
  const std::string point = env("TAMSEL_KILL_POINT");
  const int nth = atoi(env("TAMSEL_KILL_NTH"));
  int seen = 0;
  auto killHere = [&] {
    if (++seen == nth) kill(getpid(), SIGKILL);
  };
  if (kRestoreFaultPointsCompiled) {
#ifdef TAMSEL_FAULT_POINTS
    setRestoreFaultHook([&](std::string_view reached) -> base::Error {
      if (reached == point) killHere();
      return {};
    });
#endif
  }
  const bool copyFallback = point == "copy-write" || point == "remove-source";
  platform::ScopedFaultHook moves([&](platform::FaultPoint p) -> int {
    if (!copyFallback) return 0;
    if (p == platform::FaultPoint::kMoveRename) return EXDEV;
    if ((p == platform::FaultPoint::kCopyWrite && point == "copy-write") ||
        (p == platform::FaultPoint::kMoveRemoveSource && point == "remove-source")) {
      killHere();
    }
    return 0;
  });
  RestoreInPlaceResult result = RestoreInPlace(env("TAMSEL_KILL_PROJECT"), env("TAMSEL_KILL_CHECKPOINT"), "");
  if (result.error) std::cerr << "the restore failed: " << result.error.message() << std::endl;
  std::_Exit(result.error ? 1 : 0);
}

// The child's entry: GoogleTest sets its environments up before the first test, after main
// has started (so every static object of the store is made). Nothing in the parent.
class KillChild : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::string(env("TAMSEL_KILL_PROJECT")).empty()) runKillChild();
  }
};
[[maybe_unused]] ::testing::Environment* const kKillChild = ::testing::AddGlobalTestEnvironment(new KillChild);

class InPlaceKillTest : public restore_testing::RestoreFixture {
 protected:
  void SetUp() override {
    // A project of several top-level items, files and folders, some large enough that a copy
    // takes more than one write.
    write("Song.als", setPlaying({projectPath("Samples/Drums/kick.wav"), projectPath("Samples/bass.wav")}, "120"));
    write("Samples/Drums/kick.wav", std::string(600000, 'k'));
    write("Samples/Drums/snare.wav", std::string(300000, 's'));
    write("Samples/bass.wav", std::string(700000, 'b'));
    write("Notes/lyrics.txt", "first verse");
    write("Render.wav", std::string(500000, 'r'));
    write("Cover.png", "png");
    checkpoint_ = save("first").ID;
    // The producer went on: edits, a new take, a deleted note.
    write("Song.als", setPlaying({projectPath("Samples/Drums/kick.wav")}, "128"));
    write("Samples/bass.wav", std::string(700000, 'B'));
    write("Takes/take-2.wav", std::string(400000, 't'));
    fs::remove(projectPath("Notes/lyrics.txt"));
    // What Live and Explorer wrote meanwhile; the take's folder is not in the checkpoint.
    write("Backup/Song [2026-01-01 101010].als", "Live's backup of the set");
    write("Samples/Drums/kick.wav.asd", "analysis of the kick");
    write("Takes/take-2.wav.asd", "analysis of the take");
    write("desktop.ini", "[.ShellClassInfo]");
    template_ = path("template");
    fs::rename(root_, template_);
    old_ = treeState(template_);
    const std::string fresh = path("fresh");
    fs::create_directories(root_ + "/.tamsel");
    ASSERT_TRUE(Restore(template_, checkpoint_, fresh).ok());
    restored_ = treeState(fresh);
    fs::remove_all(root_);
    // Restored in place, the DAW's files come back where their folder is; the rest of the old
    // files stay in the backup.
    backedUp_ = old_;
    for (const auto& [rel, content] : old_) {
      const size_t slash = rel.rfind('/');
      const bool placed = slash == std::string::npos || restored_.count(rel.substr(0, slash));
      if (isLeftOutOfStatus(rel) && !restored_.count(rel) && placed) {
        restored_[rel] = content;
        backedUp_.erase(rel);
      }
    }
    ASSERT_TRUE(restored_.count("Backup/Song [2026-01-01 101010].als") && restored_.count("desktop.ini") &&
                restored_.count("Samples/Drums/kick.wav.asd") && !restored_.count("Takes/take-2.wav.asd"));
  }

  // A copy of the template at the project's path, for one round.
  void freshProject() {
    fs::remove_all(root_);
    fs::copy(template_, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Starts the child; returns its pid, or 0 with a failure when it could not start (callers must
  // stop then: kill(0) and waitpid(0) would reach the whole process group).
  pid_t startChild(const KillPlan& plan) {
    setenv("TAMSEL_KILL_PROJECT", root_.c_str(), 1);
    setenv("TAMSEL_KILL_CHECKPOINT", checkpoint_.c_str(), 1);
    setenv("TAMSEL_KILL_POINT", plan.point.c_str(), 1);
    setenv("TAMSEL_KILL_NTH", std::to_string(plan.nth).c_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Any one test, so that GoogleTest sets its environments up: the child ends there.
    std::string filter = "--gtest_filter=InPlaceKillTest.KilledAtRandomMoments";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output is kept, so a child that fails instead of being killed says why.
    childLog_ = path("child.log");
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, childLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The running program itself, not its path: a rebuild may replace the file while tests run.
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("TAMSEL_KILL_PROJECT");
    if (rc != 0) {
      ADD_FAILURE() << "could not start the child: " << strerror(rc);
      return 0;
    }
    return pid;
  }

  // Waits for the child; true when it was killed.
  static bool reap(pid_t pid) { return killedBySignal(waitFor(pid)); }
  static int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  static bool killedBySignal(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

  // What the last child wrote, for failure messages.
  std::string childOutput() const { return testing_support::readFile(childLog_); }

  // How the folder is next opened after a kill: a save's opening of the store, or a status alone
  // (a producer who looks before saving, or opens the DAW).
  enum class NextRead { open, status };

  // After recovery: the old state or the restored one, the other kept, nothing parked.
  void expectWhole(const std::string& round, NextRead next = NextRead::open) {
    std::vector<std::string> notices;
    if (next == NextRead::status) {
      base::Result<Status> status = GetStatus(root_);
      ASSERT_TRUE(status.ok()) << round << ": " << status.error().message();
      notices = status->Notices;
    } else {
      base::Error err = Init(root_);
      ASSERT_FALSE(err) << round << ": " << err.message();
      notices = restoreStateNotices(root_);
    }
    State now = treeState(root_);
    const bool isOld = now == old_;
    const bool isRestored = now == restored_;
    EXPECT_TRUE(isOld || isRestored) << round << ": the folder holds a mix of states";
    if (isRestored) {
      std::string kept;
      for (const fs::path& backup : tmpFolders(root_, "restore-backup-")) {
        if (treeState(backup) == backedUp_) kept = backup.string();
      }
      EXPECT_FALSE(kept.empty()) << round << ": the previous contents are not in a backup folder";
      // The analysis file whose folder the checkpoint lacks stayed there, and status says where.
      bool named = false;
      for (const std::string& notice : notices) {
        named |= notice.find("\"Takes/take-2.wav.asd\"") != std::string::npos &&
                 notice.find("\"" + kept + "\"") != std::string::npos;
      }
      EXPECT_TRUE(named) << round << ": status does not name the DAW's file left in " << kept;
    }
    // A stage folder made just before the journal, or emptied just after it, may stay empty.
    for (const fs::path& stage : tmpFolders(root_, "restore-stage-")) EXPECT_TRUE(fs::is_empty(stage)) << round;
    EXPECT_FALSE(fs::exists(root_ + "/.tamsel/restore-journal.json")) << round;
    int parked = 0;
    for (const fs::path& conflict : tmpFolders(root_, "restore-conflict-")) parked += !fs::is_empty(conflict);
    EXPECT_EQ(parked, 0) << round << ": nothing was edited, so nothing may be parked";
  }

  std::string checkpoint_;
  std::string childLog_;
  std::string template_;
  State old_;
  State restored_;
  State backedUp_;  // what the backup holds after a restore in place
};

TEST_F(InPlaceKillTest, KilledAtEveryNamedPointAndInsideItemMoves) {
  if (!kRestoreFaultPointsCompiled) GTEST_SKIP() << "fault points are not compiled into this build";
  std::vector<KillPlan> plans;
  for (std::string_view point : kInPlaceRestoreFaultPoints) plans.push_back({std::string(point), 1});
  plans.push_back({"in-place:moving-item", 3});
  plans.push_back({"in-place:left-out-put-back", 2});
  plans.push_back({"copy-write", 2});   // moving out, inside the first copy
  plans.push_back({"copy-write", 12});  // later, moving in
  plans.push_back({"remove-source", 1});
  plans.push_back({"remove-source", 6});
  for (const KillPlan& plan : plans) {
    const std::string round = plan.point + " #" + std::to_string(plan.nth);
    freshProject();
    const pid_t child = startChild(plan);
    ASSERT_GT(child, 0) << round;
    EXPECT_TRUE(reap(child)) << round << ": the child was not killed there:\n" << childOutput();
    expectWhole(round, NextRead::status);
  }
}

TEST_F(InPlaceKillTest, KilledAtRandomMoments) {
  const char* roundsEnv = getenv("TAMSEL_KILL_ROUNDS");
  const int rounds = roundsEnv != nullptr ? atoi(roundsEnv) : 20;
  // One full run tells how long a restore takes here; kills land anywhere inside that time.
  freshProject();
  auto started = std::chrono::steady_clock::now();
  const pid_t first = startChild({});
  ASSERT_GT(first, 0);
  const int status = waitFor(first);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::cerr << "an uninterrupted in-place restore took " << full.count() << " us\n";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the uninterrupted restore failed (status " << status << "):\n" << childOutput();
  expectWhole("uninterrupted");
  EXPECT_EQ(treeState(root_), restored_);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int64_t> delay(0, full.count());
  for (int i = 0; i < rounds; ++i) {
    freshProject();
    const int64_t after = delay(random);
    const pid_t child = startChild({});
    ASSERT_GT(child, 0) << "random round " << i;
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    kill(child, SIGKILL);
    const int ended = waitFor(child);
    // A child that finished before the kill must have restored.
    if (!killedBySignal(ended)) {
      EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
          << "random round " << i << ": the restore failed (status " << ended << "):\n" << childOutput();
    }
    expectWhole("random round " + std::to_string(i) + " after " + std::to_string(after) + " us",
                i % 2 == 0 ? NextRead::open : NextRead::status);
  }
}

}  // namespace
}  // namespace store
