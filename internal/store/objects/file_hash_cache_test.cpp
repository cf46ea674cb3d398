/*
 * Tests when the hash cache may answer from memory and when it has to read the file. The fixture's
 * makeCache wires a hand-set clock, a read counter, a mid-read hook and a scripted watcher into
 * the cache options, so a test moves time through clockSeconds_, tells a hit from a miss by
 * reads_, and changes a file before the second state check through duringRead_. The caches a test
 * makes share these members, so a second cache needs clock and count set back. The last two tests
 * go further: a child process hits a file-size limit, and the platform's watcher reports a real
 * change.
 */
#include "internal/store/objects/file_hash_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "internal/base/sha256.h"
#include "internal/testing/fake_file_watcher.h"
#include "internal/testing/syscall_counts.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/wait_until.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// A cache on a hand-moved clock that counts its reads, optionally with a scripted watcher.
class FileHashCacheTest : public ::testing::Test {
 protected:
  // The lambdas hold the fixture's address, so a cache must be gone before the fixture is. The
  // watcher belongs to the cache; watcher_ is only a view of it, null until the first hash asks
  // for a watcher and dangling once the cache is destroyed.
  std::unique_ptr<fileCache> makeCache(bool withWatcher, size_t limit = 32768) {
    FileCacheOptions options;
    options.limit = limit;
    options.watchEnabled = withWatcher;
    options.now = [this] { return start_ + std::chrono::seconds(clockSeconds_.load()); };
    options.pollInterval = std::chrono::milliseconds(5);
    options.makeWatcher = [this]() -> base::Result<std::unique_ptr<FileWatcher>> {
      auto watcher = std::make_unique<FakeFileWatcher>();
      watcher_ = watcher.get();
      return std::unique_ptr<FileWatcher>(std::move(watcher));
    };
    options.afterCopy = [this](const std::string& path, int attempt) {
      // Counts attempts, not calls: one hash of a file that keeps changing adds 3.
      ++reads_;
      if (duringRead_) duringRead_(path, attempt);
    };
    return std::make_unique<fileCache>(std::move(options));
  }

  std::string file(const std::string& name, const std::string& content) {
    auto path = dir_.path() / name;
    writeFile(path, content);
    return path.string();
  }

  // Rewrites the file in place with equal size and modification time until the kernel gives it a
  // new change time (its clock is coarser than a nanosecond).
  static void rewriteKeepingTimes(const std::string& path, const std::string& content) {
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    for (int i = 0; i < 200; ++i) {
      // Opened without truncation and written from offset 0, so inode and size stay; the content
      // must be as long as the old one, as "jello" is for "hello".
      int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
      // Puts back both times. The call itself moves the change time, which cannot be set by hand,
      // and so leaves it as the one trace of the rewrite.
      timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(futimens(fd, times), 0);
      close(fd);
      struct stat after {};
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "change time never moved";
  }

  TempDir dir_;
  CacheClock::time_point start_ = CacheClock::now();
  std::atomic<int64_t> clockSeconds_{0};
  std::atomic<int> reads_{0};
  std::function<void(const std::string&, int)> duringRead_;
  FakeFileWatcher* watcher_ = nullptr;
};

TEST_F(FileHashCacheTest, HitsUntilTheFileVersionChanges) {
  // Without a watcher the window is 30 seconds, but the clock stands still here, so a miss can
  // come only from the file's version or from fresh.
  auto cache = makeCache(false);
  std::string path = file("a.wav", "hello");
  auto first = cache->hash(path, false);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->blob, base::objectId("hello"));
  EXPECT_EQ(cache->hash(path, false).value().blob, first->blob);
  EXPECT_EQ(reads_.load(), 1);
  EXPECT_EQ(cache->hint(path), first->blob);

  // Fresh always reads.
  EXPECT_EQ(cache->hash(path, true).value().blob, first->blob);
  EXPECT_EQ(reads_.load(), 2);

  // Touched: read again, same id.
  timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(cache->hash(path, false).value().blob, first->blob);
  EXPECT_EQ(reads_.load(), 3);

  // Same size, same modification time, new bytes: only the change time tells.
  rewriteKeepingTimes(path, "jello");
  EXPECT_EQ(cache->hash(path, false).value().blob, base::objectId("jello"));
  EXPECT_EQ(reads_.load(), 4);

  // Replaced by another file with equal size and times: the inode tells.
  std::string other = file("b.tmp", "mello");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  timespec same[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), same, 0), 0);
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(cache->hash(path, false).value().blob, base::objectId("mello"));
}

// A walk that has just taken a file's record gets the cached id of that very version, and a read
// for any other: only a version the cache read (or was told of) is answered from it.
TEST_F(FileHashCacheTest, ASeenRecordIsAnsweredOnlyForTheVersionTheCacheKnows) {
  auto cache = makeCache(false);
  std::string path = file("take.wav", "hello");
  ASSERT_TRUE(cache->hash(path, false).ok());
  auto seen = lstatPath(path);
  ASSERT_TRUE(seen.ok());
  {
    testing_support::SyscallCounter counter;
    EXPECT_EQ(cache->hashWithStatus(path, *seen).value().blob, base::objectId("hello"));
    EXPECT_EQ(counter.counts().metadata() + counter.counts().opens, 0) << counter.counts().describe();
  }
  EXPECT_EQ(reads_.load(), 1);

  rewriteKeepingTimes(path, "jello");
  auto now = lstatPath(path);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(cache->hashWithStatus(path, *now).value().blob, base::objectId("jello"));
  EXPECT_EQ(reads_.load(), 2);

  // Past the window even the known version is read again.
  clockSeconds_ += 31;
  // The last read was at 0 s, and 31 is past the 30 seconds of an unwatched file.
  EXPECT_EQ(cache->hashWithStatus(path, *now).value().blob, base::objectId("jello"));
  EXPECT_EQ(reads_.load(), 3);
}

// A file its writer hashed as it wrote it is not read again, unless it changed since.
TEST_F(FileHashCacheTest, ARememberedHashIsUsedOnlyForTheStateItWasGivenFor) {
  auto cache = makeCache(false);
  std::string path = file("object", "hello");
  auto written = statPath(path);
  ASSERT_TRUE(written.ok());
  cache->remember(path, base::objectId("hello"), *written);
  EXPECT_EQ(cache->hash(path, false).value().blob, base::objectId("hello"));
  EXPECT_EQ(reads_.load(), 0);

  rewriteKeepingTimes(path, "jello");
  EXPECT_EQ(cache->hash(path, false).value().blob, base::objectId("jello"));
  EXPECT_EQ(reads_.load(), 1);

  // Told about a state the file no longer has: it never answers as the file's current id, also
  // for a caller that hands over the file's present status; the file is read.
  std::string other = file("other", "mello");
  auto stale = statPath(other);
  ASSERT_TRUE(stale.ok());
  rewriteKeepingTimes(other, "yello");
  cache->remember(other, base::objectId("mello"), *stale);
  auto present = lstatPath(other);
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(cache->hashWithStatus(other, *present).value().blob, base::objectId("yello"));
  EXPECT_EQ(reads_.load(), 2);
  EXPECT_EQ(cache->hash(other, false).value().blob, base::objectId("yello"));
  // Still 2: the read replaced the outdated entry, so this call is a hit.
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(FileHashCacheTest, WindowIsShortWithoutWatchAndLongWithIt) {
  auto unwatched = makeCache(false);
  std::string path = file("a.wav", "x");
  ASSERT_TRUE(unwatched->hash(path, false).ok());
  // A hit at 29 s renews used but not verified, so the window still runs from the read at 0 s.
  clockSeconds_ = 29;
  ASSERT_TRUE(unwatched->hash(path, false).ok());
  EXPECT_EQ(reads_.load(), 1);
  clockSeconds_ = 60;  // 31 s after the verifying read
  ASSERT_TRUE(unwatched->hash(path, false).ok());
  EXPECT_EQ(reads_.load(), 2);

  reads_ = 0;
  clockSeconds_ = 0;
  auto watched = makeCache(true);
  ASSERT_TRUE(watched->hash(path, false).ok());
  ASSERT_NE(watcher_, nullptr);
  EXPECT_TRUE(watcher_->watching(path));
  clockSeconds_ = 299;
  ASSERT_TRUE(watched->hash(path, false).ok());
  EXPECT_EQ(reads_.load(), 1);
  // The bound is exclusive: at 299 s the entry still answers, at exactly 300 s it does not.
  clockSeconds_ = 300;
  ASSERT_TRUE(watched->hash(path, false).ok());
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(FileHashCacheTest, WatcherEventsInvalidate) {
  auto cache = makeCache(true);
  std::string a = file("a.wav", "a");
  std::string b = file("b.wav", "b");
  ASSERT_TRUE(cache->hash(a, false).ok());
  ASSERT_TRUE(cache->hash(b, false).ok());
  ASSERT_EQ(cache->size(), 2u);

  // The checks below do not wait, so they rely on push returning only after the watcher thread has
  // handled the event.
  watcher_->push({WatchEvent::Type::kChange, a, {}});
  EXPECT_EQ(cache->hint(a), "");
  EXPECT_FALSE(cache->watched(a));
  EXPECT_FALSE(watcher_->watching(a));
  EXPECT_EQ(cache->hint(b), base::objectId("b"));
  ASSERT_TRUE(cache->hash(a, false).ok());
  EXPECT_EQ(reads_.load(), 3);

  watcher_->push({WatchEvent::Type::kError, {}, base::Error::New("lost events")});
  EXPECT_EQ(cache->size(), 0u);
  ASSERT_TRUE(cache->hash(b, false).ok());
  EXPECT_EQ(reads_.load(), 4);
}

// An idle helper's watcher thread sleeps until the next sweep is due, not a second at a time.
TEST_F(FileHashCacheTest, AnIdleWatcherThreadSleepsUntilTheSweepIsDue) {
  FileCacheOptions options;  // the helper's own timings
  std::atomic<FakeFileWatcher*> watcher{nullptr};
  // makeCache is not used here, since it sets a wait of 5 ms; the default pollInterval of 60000 ms
  // is what this test is about.
  options.makeWatcher = [&watcher]() -> base::Result<std::unique_ptr<FileWatcher>> {
    auto made = std::make_unique<FakeFileWatcher>();
    watcher = made.get();
    return std::unique_ptr<FileWatcher>(std::move(made));
  };
  fileCache cache(std::move(options));
  ASSERT_TRUE(cache.hash(file("a.wav", "a"), false).ok());
  ASSERT_NE(watcher.load(), nullptr);
  testing_support::waitUntil([&] { return watcher.load()->waitedFor().count() != 0; });
  EXPECT_GE(watcher.load()->waitedFor(), std::chrono::minutes(1));
}

TEST_F(FileHashCacheTest, AtMost128WatchedPaths) {
  auto cache = makeCache(true);
  std::string last;
  // Files f0 to f128 are 129 paths; the last finds 128 watches in place and gets none.
  for (int i = 0; i < 129; ++i) {
    last = file("f" + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(cache->hash(last, false).ok());
  }
  EXPECT_EQ(watcher_->watchCount(), 128u);
  EXPECT_FALSE(cache->watched(last));
  // 31 s lies past the short window and well inside the long one, so the extra read shows that the
  // unwatched path lives by the short one.
  clockSeconds_ = 31;
  int before = reads_.load();
  ASSERT_TRUE(cache->hash(last, false).ok());
  EXPECT_EQ(reads_.load(), before + 1);
}

TEST_F(FileHashCacheTest, UnstableReadsFailAfterThreeAttempts) {
  auto cache = makeCache(false);
  std::string path = file("grow.wav", "abc");
  // Appends 4 bytes after each copy, so the states before and after differ at each attempt: 3 and
  // 7 bytes, then 7 and 11, then 11 and 15.
  duringRead_ = [](const std::string& p, int) {
    FILE* f = fopen(p.c_str(), "ab");
    fputs("more", f);
    fclose(f);
  };
  auto result = cache->hash(path, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "file changed while reading: " + path + "; try again after saving");
  EXPECT_EQ(reads_.load(), 3);
  EXPECT_EQ(cache->size(), 0u);
}

TEST_F(FileHashCacheTest, RenameDuringReadIsReadAgain) {
  auto cache = makeCache(false);
  std::string path = file("set.als", "old content");
  std::string replacement = file("set.tmp", "new content");
  // Only the first attempt swaps the file, since the replacement is gone after that. The open
  // descriptor still reads the old inode; the query of the path finds another one, so a second
  // attempt reads the new content.
  duringRead_ = [&](const std::string& p, int attempt) {
    if (attempt == 1) {
      ASSERT_EQ(rename(replacement.c_str(), p.c_str()), 0);
    }
  };
  auto result = cache->hash(path, false);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->blob, base::objectId("new content"));
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(FileHashCacheTest, InvalidationDuringReadIsNotCached) {
  auto cache = makeCache(false);
  std::string path = file("a.wav", "a");
  // Runs on the thread that is reading, with the path's stripe held. That works because invalidate
  // and invalidateAll take only mu_, which is free during a read; taking the stripe there would
  // lock one mutex twice on one thread.
  duringRead_ = [&](const std::string& p, int) { cache->invalidate(p); };
  ASSERT_TRUE(cache->hash(path, false).ok());
  EXPECT_EQ(cache->size(), 0u);
  duringRead_ = [&](const std::string&, int) { cache->invalidateAll(); };
  ASSERT_TRUE(cache->hash(path, false).ok());
  EXPECT_EQ(cache->size(), 0u);
  duringRead_ = nullptr;
  ASSERT_TRUE(cache->hash(path, false).ok());
  EXPECT_EQ(cache->size(), 1u);
}

TEST_F(FileHashCacheTest, ConcurrentHashesOfOnePathReadOnce) {
  auto cache = makeCache(false);
  std::string path = file("a.wav", std::string(100000, 'z'));
  std::vector<std::thread> threads;
  // The four threads share one stripe. The first reads; the others wait for it and then find its
  // entry, so the counter stays at 1 whichever thread comes first.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back(
        [&] { EXPECT_EQ(cache->hash(path, false).value().blob, base::objectId(std::string(100000, 'z'))); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(reads_.load(), 1);
}

TEST_F(FileHashCacheTest, ErrorsLimitsSweepAndCopyTarget) {
  auto cache = makeCache(false, 2);
  auto folder = cache->hash(dir_.path().string(), false);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "cannot snapshot non-regular file " + dir_.path().string());

  std::string a = file("a", "a");
  ASSERT_TRUE(cache->hash(a, false).ok());
  fs::remove(a);
  auto gone = cache->hash(a, false);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is(base::kNotFound));
  EXPECT_EQ(cache->hint(a), "");

  std::string b = file("b", "b"), c = file("c", "c"), d = file("d", "d");
  ASSERT_TRUE(cache->hash(b, false).ok());
  ASSERT_TRUE(cache->hash(c, false).ok());
  ASSERT_TRUE(cache->hash(d, false).ok());
  EXPECT_EQ(cache->size(), 2u);
  EXPECT_EQ(cache->hint(b), "");

  clockSeconds_ = 299;
  ASSERT_TRUE(cache->hash(dir_.path() / "c", true).ok());  // c used again
  clockSeconds_ = 300;
  // d was last used at 0 s and is idle for exactly 300 s, so it goes; c was read at 299 s and
  // stays.
  cache->sweepIdle();
  EXPECT_EQ(cache->size(), 1u);
  EXPECT_NE(cache->hint(c), "");

  std::string target = (dir_.path() / "copy").string();
  // Longer than "d", so leftovers would show if the target were not truncated before the copy.
  writeFile(target, "stale longer content");
  int fd = open(target.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto copied = cache->hashTo(d, false, fd);
  close(fd);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(readFile(target), "d");
}

// A copy that cannot be written (a full disk, here the file-size limit) names the file it copies.
TEST_F(FileHashCacheTest, FailedCopyNamesTheFile) {
  auto cache = makeCache(false);
  const std::string source = file("take.wav", std::string(4096, 't'));
  const std::string target = (dir_.path() / "copy").string();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The limit applies to a whole process, so a child takes it and reports through the pipe. fork
  // copies only the calling thread, which is enough here as the cache has no watcher thread.
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    // By default SIGXFSZ ends the process; ignored, it lets write fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // The source has 4096 bytes: the first write stores 1024 of them, and the next one, with no
    // room left, fails. So the copy loop goes through a short write before it meets the error.
    struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    int fd = open(target.c_str(), O_RDWR | O_CREAT, 0600);
    auto copied = cache->hashTo(source, true, fd);
    const std::string message = copied.ok() ? "copied" : copied.error().message();
    // _exit skips destructors and exit handlers, so the child does not run the fixture's teardown
    // on the parent's folder.
    _exit(write(report[1], message.data(), message.size()) < 0 ? 1 : 0);
  }
  // While the parent holds the write end open, the read loop below would never see the end of the
  // pipe.
  close(report[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(message, "write copy of " + source + ": file too large");
}

TEST(PlatformFileWatcherTest, ReportsAChangeOfAWatchedFile) {
  TempDir dir;
  std::string path = (dir.path() / "w.wav").string();
  writeFile(path, "1");
  auto watcher = newPlatformFileWatcher();
  if (!watcher.ok()) GTEST_SKIP() << watcher.error().message();
  ASSERT_FALSE((*watcher)->add(path));
  writeFile(path, "22");
  bool seen = false;
  for (int i = 0; i < 20 && !seen; ++i) {
    for (const auto& event : (*watcher)->wait(std::chrono::milliseconds(50))) {
      if (event.type == WatchEvent::Type::kChange && event.path == path) seen = true;
    }
  }
  EXPECT_TRUE(seen);
  (*watcher)->close();
  // After close, the last event has to be kClosed; watchEvents returns on nothing else, and the
  // cache's destructor joins that thread.
  auto closed = (*watcher)->wait(std::chrono::milliseconds(1000));
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.back().type, WatchEvent::Type::kClosed);
}

}  // namespace
}  // namespace store
