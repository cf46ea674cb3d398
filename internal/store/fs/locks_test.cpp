/*
 * Runs acquireCloudStorageLock and LockHandle against lock files in temporary folders. The tests
 * cover which modes exclude each other, how the file is created or refused, and when a lock
 * becomes free again. Exclusion is checked within one thread, between threads and between
 * processes, which works because each acquisition opens a descriptor of its own. Most checks ask
 * without waiting, so a conflict shows as an error instead of a hang.
 */
#include "internal/store/fs/locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/testing/blocked_thread.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

using testing_support::TempDir;

struct LockCase {
  const char* name;
  bool heldShared;
  bool askShared;
  // The expected outcome of the second request: true when it must be refused.
  bool busy;
};

// Only two shared locks can coexist; the other three pairings must be refused.
TEST(FileLockTest, NonWaitingLockOnHeldFileFailsAtOnceWithBusyKind) {
  const LockCase cases[] = {
      {"exclusive held, exclusive asked", false, false, true},
      {"exclusive held, shared asked", false, true, true},
      {"shared held, exclusive asked", true, false, true},
      {"shared held, shared asked", true, true, false},
  };
  for (const LockCase& c : cases) {
    TempDir dir;
    const std::string path = dir / "x.lock";
    // The first lock may wait, but the file is new in each round, so nothing holds it yet.
    base::Result<LockHandle> held = acquireCloudStorageLock(path, c.heldShared, false, false);
    ASSERT_TRUE(held.ok()) << c.name;
    const auto start = std::chrono::steady_clock::now();
    base::Result<LockHandle> second = acquireCloudStorageLock(path, c.askShared, true, false);
    // A lock that waited would wait for ever (the holder keeps it): any bound tells them apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    if (c.busy) {
      ASSERT_FALSE(second.ok()) << c.name;
      EXPECT_TRUE(second.error().is(kCloudStorageBusy)) << c.name;
      EXPECT_EQ(second.error().message(), "cloud storage is in use");
    } else {
      EXPECT_TRUE(second.ok()) << c.name;
    }
  }
}

TEST(FileLockTest, CreatesLockFileWithMode0600AndReleaseFreesIt) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  base::Result<LockHandle> lock = acquireCloudStorageLock(path, false, true, false);
  ASSERT_TRUE(lock.ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  lock->release();
  lock->release();  // a second release does nothing
  EXPECT_FALSE(lock->held());
  // Succeeds only if release() really unlocked the file, since this request does not wait.
  EXPECT_TRUE(acquireCloudStorageLock(path, false, true, false).ok());
  EXPECT_TRUE(std::filesystem::exists(path));  // lock files are never removed
}

TEST(FileLockTest, MustExistGivesNotFoundAndCreatesNothing) {
  TempDir dir;
  base::Result<LockHandle> lock = acquireCloudStorageLock(dir / "none.lock", false, true, true);
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(lock.error().is(base::kNotFound));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.lock"));
}

// The link's target exists, so the failure comes from the link and not from a missing file.
TEST(FileLockTest, SymbolicLinkLockFileIsRefused) {
  TempDir dir;
  testing_support::writeFile(dir / "target", "");
  std::filesystem::create_symlink(dir / "target", dir / "link.lock");
  // Covers the open both with and without O_CREAT; neither may go through the link.
  for (bool mustExist : {false, true}) {
    base::Result<LockHandle> lock = acquireCloudStorageLock(dir / "link.lock", false, true, mustExist);
    ASSERT_FALSE(lock.ok());
    EXPECT_FALSE(lock.error().is(kCloudStorageBusy));
    // The error must carry the errno of the failed open, which sets it apart from the busy error.
    EXPECT_NE(lock.error().findErrno(), 0);
  }
}

TEST(FileLockTest, WaitingLockExcludesAnotherThreadUntilReleased) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  base::Result<LockHandle> held = acquireCloudStorageLock(path, false, false, false);
  ASSERT_TRUE(held.ok());
  std::atomic<bool> acquired{false};
  // Stays 0 until the waiter publishes its thread id, which the main thread needs to watch it fall
  // asleep.
  std::atomic<pid_t> waiting{0};
  std::thread waiter([&] {
    waiting = testing_support::currentThreadId();
    base::Result<LockHandle> lock = acquireCloudStorageLock(path, false, false, false);
    acquired = lock.ok();
  });
  while (waiting.load() == 0) std::this_thread::yield();
  // Without this check, acquired could be false merely because the waiter had not yet reached the
  // lock.
  EXPECT_TRUE(testing_support::waitUntilAsleep(waiting.load())) << "the waiter never waited";
  EXPECT_FALSE(acquired.load());
  held->release();
  // The join proves that the release woke the waiter; its own lock ends with the lambda, after
  // acquired is set.
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

// The child inherits the parent's descriptor but opens a new one to ask for the lock, so flock
// treats it as a separate holder.
TEST(FileLockTest, ExcludesAnotherProcess) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  base::Result<LockHandle> held = acquireCloudStorageLock(path, false, false, false);
  ASSERT_TRUE(held.ok());
  // The child's view: busy while the parent holds the lock (exit 0), anything else is a failure.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    base::Result<LockHandle> lock = acquireCloudStorageLock(path, true, true, false);
    // _exit skips destructors. That matters here: the inherited handle shares the parent's open
    // file, and unlocking it in the child would drop the parent's lock too.
    _exit(!lock.ok() && lock.error().is(kCloudStorageBusy) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  held->release();
  // A second child is needed because the first has exited; this one must get the exclusive lock
  // now that the parent has released it.
  child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    base::Result<LockHandle> lock = acquireCloudStorageLock(path, false, true, false);
    _exit(lock.ok() ? 0 : 1);
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Both the emptied result and the moved handle are destroyed at the end of the inner scope, but
// only the moved one still owns the descriptor.
TEST(FileLockTest, MovedHandleReleasesOnce) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  {
    base::Result<LockHandle> lock = acquireCloudStorageLock(path, false, false, false);
    ASSERT_TRUE(lock.ok());
    LockHandle moved = std::move(lock).value();
    EXPECT_TRUE(moved.held());
    // Refused, which shows that the move kept the lock and did not release it on the way.
    EXPECT_FALSE(acquireCloudStorageLock(path, false, true, false).ok());
  }
  EXPECT_TRUE(acquireCloudStorageLock(path, false, true, false).ok());
}

}  // namespace
}  // namespace store
