/*
 * Exercises the disposable object cache on real folders: where its root and paths come from, how
 * the size limit is read, how leases and trims hold each other off, how a blob is copied into
 * place, and in what order objects are looked up. The fixture points the environment at a
 * temporary folder, and tests switch roots or limits with setenv between calls, relying on the
 * next call to see the change. File ages are set by hand, which gives the trim a known order
 * without waiting. A base::Error converts to true when it holds a failure, so ASSERT_FALSE around
 * a call means the call succeeded.
 */
#include "internal/store/objects/object_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "internal/base/sha256.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/objects/objects.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// gtest builds a new fixture object for each test, so home_ is fresh each time. The environment
// belongs to the whole process, which is why SetUp writes every variable again instead of trusting
// what the previous test left.
class ObjectCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", (home_ / "home").c_str(), 1);
    // If set, it would take precedence over HOME/.cache on Linux and break the default root
    // expected below.
    unsetenv("XDG_CACHE_HOME");
    // Cache and library are siblings on purpose: the store refuses a cache root that overlaps a
    // library.
    setenv("PELMO_OBJECT_CACHE_DIR", (home_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (home_ / "library").c_str(), 1);
    unsetenv("PELMO_OBJECT_CACHE_BYTES");
  }
  void TearDown() override { unsetenv("PELMO_OBJECT_CACHE_BYTES"); }

  // Puts content into the cache under its id, with a modification time of age seconds ago.
  std::string cacheObject(const std::string& content, int age) {
    const std::string id = base::objectId(content);
    base::Result<std::string> path = CloudObjectCachePath(id);
    EXPECT_TRUE(path.ok());
    writeFile(*path, content);
    // The modification time stands for the last use, so a larger age makes the object an earlier
    // candidate for the trim.
    fs::last_write_time(*path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return *path;
  }

  TempDir home_;
};

TEST_F(ObjectCacheTest, RootComesFromTheEnvironmentOrTheUserCacheFolder) {
  base::Result<std::string> root = configuredCloudObjectCacheRoot();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, (home_ / "cache").string());
  // A value of blanks only counts as unset, so the root falls back to the user cache folder.
  setenv("PELMO_OBJECT_CACHE_DIR", "  \t", 1);
  root = configuredCloudObjectCacheRoot();
  ASSERT_TRUE(root.ok());
#ifndef __APPLE__
  EXPECT_EQ(*root, (home_ / "home/.cache/Pelmo/checkpoint-objects").string());
#endif
}

TEST_F(ObjectCacheTest, CachePathChecksIdAndWhatLiesOnTheWay) {
  EXPECT_EQ(CloudObjectCachePath("sha256:XYZ").error().message(), "invalid cloud object ID");
  const std::string id = "sha256:" + std::string(64, 'c');
  base::Result<std::string> path = CloudObjectCachePath(id);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (home_ / "cache/cc" / std::string(64, 'c')).string());
  // Puts a folder where the blob file would be; the same id that gave a path a moment ago must now
  // be refused.
  fs::create_directories(*path);
  EXPECT_EQ(CloudObjectCachePath(id).error().message(), "invalid cloud cache object file");
}

TEST_F(ObjectCacheTest, LimitMustBeANonnegativeInteger) {
  // The default: 256 * 1024 * 1024 = 268435456 bytes.
  EXPECT_EQ(*cloudObjectCacheLimit(), 268435456);
  // Surrounding blanks are dropped, and zero is a valid limit that keeps nothing.
  setenv("PELMO_OBJECT_CACHE_BYTES", " 0 ", 1);
  EXPECT_EQ(*cloudObjectCacheLimit(), 0);
  for (const char* bad : {"-1", "10MB", "1.5"}) {
    setenv("PELMO_OBJECT_CACHE_BYTES", bad, 1);
    EXPECT_EQ(cloudObjectCacheLimit().error().message(), "PELMO_OBJECT_CACHE_BYTES must be a nonnegative integer")
        << bad;
    // An unreadable limit makes the trim fail; it does not fall back to the default.
    EXPECT_TRUE(TrimCloudObjectCache()) << bad;
  }
}

TEST_F(ObjectCacheTest, TrimRemovesLeastRecentlyUsedObjectsUntilTheCacheFits) {
  const std::string oldest = cacheObject("aaaa", 300);
  const std::string middle = cacheObject("bbbb", 200);
  const std::string newest = cacheObject("cccc", 100);
  writeFile(home_ / "cache/.download-receipts/x.json", std::string(100, 'r'));
  writeFile(home_ / "cache" / std::string(64, 'd'), "misplaced object, not counted");
  // Three objects of 4 bytes make 12, over the limit of 8. Deleting the oldest leaves 8, which
  // fits, so the trim stops there. Had the 100-byte receipt or the misplaced file been counted,
  // the total would still be too large and the other two objects would go as well.
  setenv("PELMO_OBJECT_CACHE_BYTES", "8", 1);
  ASSERT_FALSE(TrimCloudObjectCache());
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(middle));  // a total equal to the limit is kept
  EXPECT_TRUE(fs::exists(newest));
  EXPECT_TRUE(fs::exists(home_ / "cache/.download-receipts/x.json"));
  EXPECT_TRUE(fs::exists(home_ / "cache" / std::string(64, 'd')));

  setenv("PELMO_OBJECT_CACHE_BYTES", "0", 1);
  ASSERT_FALSE(TrimCloudObjectCache());
  EXPECT_FALSE(fs::exists(middle));
  EXPECT_FALSE(fs::exists(newest));
}

TEST_F(ObjectCacheTest, TheLastLeaseToLeaveTrimsAndATrimWaitsForNoOne) {
  const std::string object = cacheObject("aaaa", 10);
  setenv("PELMO_OBJECT_CACHE_BYTES", "0", 1);
  // A lease taken without a trim request still blocks trims, but it leaves no .trim-needed marker.
  base::Result<CloudObjectLease> status = acquireCloudObjectLease(false);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(fs::exists(home_ / "cache/.trim-needed"));

  base::Result<CloudObjectLease> first = acquireCloudObjectLease(true);
  base::Result<CloudObjectLease> second = acquireCloudObjectLease(true);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(readFile(home_ / "cache/.trim-needed"), "{}\n");
  EXPECT_TRUE(cloudCacheExclusive().error().is(kCloudStorageBusy));
  EXPECT_FALSE(TrimCloudObjectCache());  // busy: success, nothing done
  EXPECT_TRUE(fs::exists(object));

  // The second release must do nothing. If it gave up a lease again or trimmed, the object could
  // vanish while the second lease is still held.
  first->release();
  first->release();
  status->release();
  EXPECT_TRUE(fs::exists(object));
  // The last lease is gone and a trim was asked for, so the release itself trims. With a limit of
  // 0 the object goes, and the marker with it.
  second->release();
  EXPECT_FALSE(fs::exists(object));
  EXPECT_FALSE(fs::exists(home_ / "cache/.trim-needed"));
}

TEST_F(ObjectCacheTest, UnderALeaseNothingIsTrimmedAndOnReleaseTheLeastRecentlyUsedGo) {
  TempDir project;
  const std::string usedLately = cacheObject("aaaa", 400);  // oldest write, but looked up below
  const std::string untouched = cacheObject("bbbb", 300);
  const std::string newest = cacheObject("cccc", 100);
  setenv("PELMO_OBJECT_CACHE_BYTES", "8", 1);
  base::Result<CloudObjectLease> lease = acquireCloudObjectLease(true);
  ASSERT_TRUE(lease.ok());
  // The lookup touches the cached file, so the object written 400 seconds ago becomes the most
  // recently used. When the lease ends, 12 bytes must shrink to 8, and the victim is now "bbbb" at
  // 300 seconds, not "aaaa".
  EXPECT_EQ(LookupObjectPath(project.path().string(), base::objectId("aaaa")), usedLately);
  EXPECT_FALSE(TrimCloudObjectCache());
  EXPECT_TRUE(fs::exists(untouched));  // the lease holds off every trim
  lease->release();
  EXPECT_FALSE(fs::exists(untouched));
  EXPECT_TRUE(fs::exists(usedLately));
  EXPECT_TRUE(fs::exists(newest));
  EXPECT_FALSE(fs::exists(home_ / "cache/.trim-needed"));
}

// Only the last element of the configured root must not be a link. Links further up are followed,
// and the root comes back in its resolved form.
TEST_F(ObjectCacheTest, ALinkedRootIsRefusedButALinkedParentIsResolved) {
  fs::create_directories(home_ / "real/cache");
  fs::create_directory_symlink(home_ / "real/cache", home_ / "linked-cache");
  setenv("PELMO_OBJECT_CACHE_DIR", (home_ / "linked-cache").c_str(), 1);
  EXPECT_EQ(cloudObjectCacheRoot().error().message(), "cloud cache root must be a real directory");
  EXPECT_FALSE(acquireCloudObjectLease(true).ok());

  fs::create_directory_symlink(home_ / "real", home_ / "linked-parent");
  setenv("PELMO_OBJECT_CACHE_DIR", (home_ / "linked-parent/cache").c_str(), 1);
  base::Result<std::string> root = cloudObjectCacheRoot();
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_EQ(*root, fs::canonical(home_ / "real/cache").string());
}

TEST_F(ObjectCacheTest, PublishCopiesVerifiedContentAndLeavesAGoodTargetAlone) {
  TempDir dir;
  const std::string content = "sample bytes";
  const std::string id = base::objectId(content);
  writeFile(dir / "src", content);
  // The folders lib/ab do not exist yet; publishing has to create them.
  const std::string target = (dir / "lib/ab/target").string();
  ASSERT_FALSE(publishCloudCacheObject(dir / "src", target, id, static_cast<int64_t>(content.size())));
  EXPECT_EQ(readFile(target), content);

  const auto before = fs::last_write_time(target);
  // The source no longer matches the id, yet publishing succeeds: the target already has the right
  // size and content, so it is neither replaced nor touched.
  writeFile(dir / "src", "changed source");
  ASSERT_FALSE(publishCloudCacheObject(dir / "src", target, id, static_cast<int64_t>(content.size())));
  EXPECT_EQ(fs::last_write_time(target), before);
  EXPECT_EQ(readFile(target), content);

  const std::string other = (dir / "lib/ab/other").string();
  // The source now holds 14 bytes. Announcing 3 fails on the size; announcing the true 14 in the
  // next call gets past that check and fails on the hash instead.
  EXPECT_EQ(publishCloudCacheObject(dir / "src", other, id, 3).message(), "cloud cache object changed during copy");
  base::Error mismatch = publishCloudCacheObject(dir / "src", other, id, 14);
  EXPECT_EQ(mismatch.message(), "blob checksum mismatch: got " + base::objectId("changed source"));
  EXPECT_FALSE(fs::exists(other));
  // Both failed copies must have removed their temporary files.
  for (const auto& entry : fs::directory_iterator(dir / "lib/ab")) {
    EXPECT_EQ(entry.path().filename().string().rfind(".cache-", 0), std::string::npos);
  }
}

TEST_F(ObjectCacheTest, LookupSearchesEveryPlaceInOrder) {
  TempDir project;
  const std::string root = project.path().string();
  EXPECT_EQ(LookupObjectPath(root, "sha256:bad"), "");

  const std::string content = "kick";
  const std::string id = base::objectId(content);
  EXPECT_EQ(LookupObjectPath(root, id), objectPath(root, id));  // nowhere: where it belongs

  // Copies are added from the last place searched towards the first, so each new copy must win
  // over the ones already there. The global library is left out of this sequence.
  const std::string cached = cacheObject(content, 1000);
  const auto old = fs::last_write_time(cached);
  EXPECT_EQ(LookupObjectPath(root, id), cached);
  EXPECT_GT(fs::last_write_time(cached), old);  // a cache hit counts as a use

  writeFile(legacyObjectPath(root, id), content);
  EXPECT_EQ(LookupObjectPath(root, id), legacyObjectPath(root, id));
  writeFile(objectPath(root, id), content);
  EXPECT_EQ(LookupObjectPath(root, id), objectPath(root, id));
}

TEST_F(ObjectCacheTest, NoReceiptMeansNothingIsCloudBacked) {
  TempDir project;
  const std::string id = base::objectId("x");
  // Asking about one object reports a missing link as simply not found, while asking for the whole
  // set reports it as an error.
  EXPECT_FALSE(CloudBackedObject(project.path().string(), id).found);
  EXPECT_EQ(CloudBackedObjects(project.path().string()).error().message(), "project is not linked to cloud storage");
  // Linked, but nothing confirmed yet: the receipt's absence is the file system's not-found error.
  CloudRemote remote;
  remote.ProjectID = "proj_1";
  ASSERT_FALSE(SaveCloudRemote(project.path().string(), remote));
  EXPECT_TRUE(CloudBackedObjects(project.path().string()).error().is(base::kNotFound));
  EXPECT_FALSE(CloudBackedObject(project.path().string(), id).found);
}

}  // namespace
}  // namespace store
