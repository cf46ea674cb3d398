/*
 * Exercises the record cache through the real loaders and directly. Records are written as files
 * under a temporary project, and the process-wide cache's counters show whether a load decoded or
 * hashed again. Other tests replace or remove a file behind the cache, or use a small private
 * cache to make eviction predictable.
 */
#include "internal/store/records/record_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/error.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/refs.h"
#include "internal/store/scan/history_objects.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

class RecordCacheTest : public ::testing::Test {
 protected:
  // Creates the commits folder up front, since the tests write record files straight into it, and
  // points HOME into the temporary directory.
  RecordCacheTest() {
    fs::create_directories(dir_.path() / "project/.tamsel/commits");
    root_ = (dir_.path() / "project").string();
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
  }

  Commit record(const std::string& message, int files) {
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = message;
    c.ProjectRoot = "project";
    c.Files.emplace();
    for (int i = 0; i < files; ++i) {
      FileEntry f;
      f.Path = "Samples/take-" + std::to_string(i) + ".wav";
      // The digest letter cycles through a to f, so each blob is a well-formed identifier.
      f.Blob = "sha256:" + std::string(64, static_cast<char>('a' + i % 6));
      f.Size = 10 + i;
      c.Files->push_back(f);
    }
    // Computed last, because the id depends on the fields filled in above.
    c.ID = commitID(c).value();
    return c;
  }

  std::string store(const Commit& c) {
    // An error converts to true, so EXPECT_FALSE asserts that the write succeeded.
    EXPECT_FALSE(writeJSON(commitPath(root_, c.ID), c));
    return c.ID;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(RecordCacheTest, RecordIsDecodedAndVerifiedOncePerFile) {
  checkpointRecordCache& cache = processCheckpointRecordCache();
  const std::string id = store(record("Ten takes", 20));
  // The counters belong to the whole process and other tests move them too, so only differences
  // from here are compared.
  const uint64_t decodes = cache.decodes();
  const uint64_t verifications = cache.verifications();

  for (int i = 0; i < 3; ++i) {
    base::Result<Commit> loaded = LoadCommit(root_, id);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded->Files->size(), 20u);
  }
  // Three loads, one decode: the second and third are answered from the cache. No hash is made,
  // because LoadCommit does not ask for a checked record.
  EXPECT_EQ(cache.decodes() - decodes, 1u);
  EXPECT_EQ(cache.verifications() - verifications, 0u);

  // A record loaded unchecked is still hashed once by the first reader that asks for it checked,
  // but not decoded again.
  for (int i = 0; i < 3; ++i) {
    base::Result<Commit> checked = validatedCloudStorageCommit(root_, id);
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    EXPECT_EQ(checked->Message, "Ten takes");
  }
  EXPECT_EQ(cache.verifications() - verifications, 1u);
  EXPECT_EQ(cache.decodes() - decodes, 1u);
  ASSERT_TRUE(LoadCommit(root_, id).ok());
  EXPECT_EQ(cache.decodes() - decodes, 1u);
}

// What was kept for a record file is never handed out once the file is replaced or removed.
TEST_F(RecordCacheTest, ReplacedOrRemovedRecordFileIsReadAgain) {
  const Commit original = record("First", 3);
  const std::string id = store(original);
  const std::string path = commitPath(root_, id);
  // Fills the cache with both the checked and the unchecked form, so the steps below would expose
  // either one being reused after the file changes.
  ASSERT_TRUE(validatedCloudStorageCommit(root_, id).ok());
  ASSERT_TRUE(LoadCommit(root_, id).ok());

  // Same name, other bytes: an unchecked load sees them, a checked one refuses them.
  Commit damaged = original;
  damaged.Message = "Changed outside Pelmo";
  EXPECT_FALSE(writeJSON(path, damaged));
  base::Result<Commit> loaded = LoadCommit(root_, id);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->Message, "Changed outside Pelmo");
  EXPECT_FALSE(validatedCloudStorageCommit(root_, id).ok());

  // Put back as it was: checked again and accepted.
  EXPECT_FALSE(writeJSON(path, original));
  // The bytes are the original ones again, but the rewritten file has a new status, so this is a
  // fresh read and check, not the earlier entry.
  base::Result<Commit> restored = validatedCloudStorageCommit(root_, id);
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_EQ(restored->Message, "First");

  fs::remove(path);
  base::Result<Commit> missing = LoadCommit(root_, id);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotFound)) << missing.error().message();
  EXPECT_FALSE(validatedCloudStorageCommit(root_, id).ok());
}

TEST_F(RecordCacheTest, KeepsTheMostRecentlyUsedRecordsWithinItsBound) {
  // Each record below has nine files and weighs 10: two make 20 and fit, a third makes 30 and
  // forces one out.
  checkpointRecordCache cache(25);  // entries: one per record plus one per file
  const std::string a = store(record("A", 9));
  const std::string b = store(record("B", 9));
  const std::string c = store(record("C", 9));
  // Loads through the process-wide cache but stores into the local one, with a null checked
  // record, and returns the status needed to find the entry later.
  auto keep = [&](const std::string& id) {
    const std::string path = commitPath(root_, id);
    base::Result<FileInfo> status = statPath(path);
    EXPECT_TRUE(status.ok());
    base::Result<Commit> loaded = LoadCommit(root_, id);
    EXPECT_TRUE(loaded.ok());
    cache.store(path, *status, std::make_shared<const Commit>(*loaded), nullptr);
    return *status;
  };
  const FileInfo statusA = keep(a);
  const FileInfo statusB = keep(b);
  // Without this lookup a would be the oldest and would be evicted in place of b.
  EXPECT_NE(cache.find(commitPath(root_, a), statusA, false), nullptr);  // a is now the most recent
  const FileInfo statusC = keep(c);
  EXPECT_EQ(cache.entryCount(), 2u);
  EXPECT_NE(cache.find(commitPath(root_, a), statusA, false), nullptr);
  EXPECT_EQ(cache.find(commitPath(root_, b), statusB, false), nullptr);
  EXPECT_NE(cache.find(commitPath(root_, c), statusC, false), nullptr);
  // Unchecked entries never answer a reader that needs checked bytes.
  EXPECT_EQ(cache.find(commitPath(root_, c), statusC, true), nullptr);
  // A mismatched status also erases the entry, so this check has to come after the successful
  // lookups of c.
  EXPECT_EQ(cache.find(commitPath(root_, c), statusA, false), nullptr);  // another file's status
}

}  // namespace
}  // namespace store
