/*
 * Drives the path builders, the object writer and the separation checks against real folders under
 * the fixture's root_ and path(...), so file modes, inode numbers and symbolic links are checked
 * on disk. The storing tests write through hashBytesAndMaybeStore and then look at the file that
 * objectPath names. The refusal tests compare whole error messages, so rewording one in the
 * library code breaks them. GlobalLibraryPathAndSeparation changes environment variables step by
 * step, and each expectation there depends on the values set just before it.
 */
#include "internal/store/objects/objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "internal/testing/store_test_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;

class ObjectsTest : public testing_fixture::StoreFixture {};

// SHA-256 of zero bytes. Its first digits, e3 and b0, name the folder levels expected in the paths
// below.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(ObjectsTest, EmptyContentIdAndLibraryPath) {
  auto id = hashBytesAndMaybeStore(root_, "", false);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, std::string("sha256:") + kEmptyDigest);
  EXPECT_TRUE(objectPath(root_, *id).ends_with(std::string("/pelmo/objects/sha256/e3/b0/") + kEmptyDigest));
  EXPECT_EQ(legacyObjectPath(root_, *id), root_ + "/.tamsel/objects/sha256/e3/b0/" + kEmptyDigest);
  // Manifests sit one folder level deep (e3) and end in .json, while objects use two levels
  // (e3/b0).
  EXPECT_EQ(manifestPath(root_, *id), root_ + "/.tamsel/manifests/e3/" + kEmptyDigest + ".json");
  // With store false the identifier is only computed, so no file may appear.
  EXPECT_FALSE(fs::exists(objectPath(root_, *id)));
}

TEST_F(ObjectsTest, StoresOnceWithPrivateModes) {
  auto id = hashBytesAndMaybeStore(root_, "kick", true);
  ASSERT_TRUE(id.ok()) << id.error().message();
  std::string target = objectPath(root_, *id);
  EXPECT_EQ(readFile(target), "kick");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct stat dirSt {};
  ASSERT_EQ(stat((root_ + "/pelmo/objects").c_str(), &dirSt), 0);
  EXPECT_EQ(dirSt.st_mode & 0777, 0700u);

  // Present and intact: not rewritten.
  ASSERT_TRUE(hashBytesAndMaybeStore(root_, "kick", true).ok());
  struct stat again {};
  ASSERT_EQ(stat(target.c_str(), &again), 0);
  // An unchanged inode shows that the second call kept the file; renaming a fresh copy over the
  // name would have changed it.
  EXPECT_EQ(again.st_ino, st.st_ino);
  for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".object-"));
  }

  // Damaged in place: replaced by a complete copy.
  testing_support::writeFile(target, "kicx");
  // "kicx" is as long as "kick", so a size comparison would miss the damage; the call has to look
  // at the content before it keeps the file.
  ASSERT_TRUE(hashBytesAndMaybeStore(root_, "kick", true).ok());
  EXPECT_EQ(readFile(target), "kick");
}

TEST_F(ObjectsTest, ConcurrentStoresOfOneObjectAgree) {
  const std::string bytes(50000, 'q');
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      // Threads only count their failures; the assertions run on the test's own thread after every
      // join.
      if (!hashBytesAndMaybeStore(root_, bytes, true).ok()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string target = objectPath(root_, base::objectId(bytes));
  EXPECT_EQ(readFile(target), bytes);
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path())) {
    ++names;
    // The target must be the folder's sole entry, so a temporary file left by a losing thread
    // fails the test as well.
    EXPECT_EQ(entry.path(), fs::path(target));
  }
  EXPECT_EQ(names, 1u);
}

TEST_F(ObjectsTest, RefusesBadIdsAndLinkedLibraryFolders) {
  // The prefix is right but the rest would climb out of the library as a path, so it must be
  // refused before any path is built from it.
  auto bad = ProjectObjectLibraryPath(root_, "sha256:../../x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid project library object ID");
  EXPECT_EQ(CloudObjectLibraryPath("sha256:ABC").error().message(), "invalid library object ID");
  // Ids from damaged records reach the plain path builders too: a short one names no object
  // instead of ending the process.
  for (const std::string& shortID : {std::string(), std::string("sha256:"), std::string("a"), std::string("ab")}) {
    SCOPED_TRACE(shortID);
    // Only a non-empty result is required here; which path a short id gives is left open.
    EXPECT_FALSE(objectPath(root_, shortID).empty());
    EXPECT_FALSE(legacyObjectPath(root_, shortID).empty());
    EXPECT_FALSE(manifestPath(root_, shortID).empty());
  }

  fs::create_directories(root_ + "/pelmo");
  fs::create_directories(path("elsewhere"));
  // The link points at a folder that exists, so a writer that followed it would succeed quietly
  // instead of failing.
  fs::create_directory_symlink(path("elsewhere"), root_ + "/pelmo/objects");
  auto linked = hashBytesAndMaybeStore(root_, "snare", true);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(),
            "project snapshot library must use real directories: " + root_ + "/pelmo/objects");
  // The refusal has to come before anything is created through the link.
  EXPECT_TRUE(fs::is_empty(path("elsewhere")));
}

TEST_F(ObjectsTest, GlobalLibraryPathAndSeparation) {
  std::string id = base::objectId("pad");
  auto libraryPath = CloudObjectLibraryPath(id);
  ASSERT_TRUE(libraryPath.ok()) << libraryPath.error().message();
  std::string d = base::sha256Hex("pad");
  // The global library uses one folder level, L/d0d1/d, unlike the project library. The expected
  // root is canonical because the result has its links resolved.
  EXPECT_EQ(*libraryPath, fs::canonical(path("library")).string() + "/" + d.substr(0, 2) + "/" + d);
  EXPECT_TRUE(fs::is_directory(path("library")));

  // Puts the library inside the cache folder, which must be refused just as two equal folders
  // would be.
  setenv("PELMO_OBJECT_LIBRARY_DIR", (path("cache") + "/inner").c_str(), 1);
  auto inside = CloudObjectLibraryPath(id);
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(inside.error().message(), "snapshot library and disposable cache must use separate directories");

  // The library returns to its own folder first, so the next refusal can only come from the cache.
  // That cache lies beside pelmo/objects, not in it, and is still refused because the rule covers
  // the whole pelmo folder.
  setenv("PELMO_OBJECT_LIBRARY_DIR", path("library").c_str(), 1);
  setenv("PELMO_OBJECT_CACHE_DIR", (root_ + "/pelmo/cache").c_str(), 1);
  auto overlapping = ProjectObjectLibraryPath(root_, id);
  ASSERT_FALSE(overlapping.ok());
  EXPECT_EQ(overlapping.error().message(),
            "project snapshot library and disposable cache must use separate directories");
}

TEST_F(ObjectsTest, PathTests) {
  EXPECT_TRUE(pathWithin("/a/b", "/a/b"));
  EXPECT_TRUE(pathWithin("/a/b", "/a/b/c"));
  // "/a/b" is a prefix of "/a/bc" as text but not as a folder, so the match has to end at a slash.
  EXPECT_FALSE(pathWithin("/a/b", "/a/bc"));
  EXPECT_FALSE(pathWithin("/a/b/c", "/a/b"));

  // Two spellings of one folder through a link overlap; separate folders do not.
  fs::create_directories(path("real/lib"));
  fs::create_directory_symlink(path("real"), path("alias"));
  EXPECT_TRUE(objectStoragePathsOverlap(path("real/lib"), path("alias/lib/sub")));
  // Neither path exists yet: alias/new/x resolves to real/new/x, which lies in real/new. Here the
  // second argument contains the first, so both directions are covered.
  EXPECT_TRUE(objectStoragePathsOverlap(path("alias/new/x"), path("real/new")));
  EXPECT_FALSE(objectStoragePathsOverlap(path("real/lib"), path("real/other")));

  // Only alias exists, so it is resolved to real and the missing parts are appended unchanged.
  EXPECT_EQ(resolveExistingAncestors(path("alias/missing/leaf")),
            fs::canonical(path("real")).string() + "/missing/leaf");

  auto info = statPath(path("real/lib"));
  ASSERT_TRUE(info.ok());
  // Linux volumes in tests tell letter case apart.
  EXPECT_FALSE(directoryIgnoresCase(path("real/lib"), *info));
}

}  // namespace
}  // namespace store
