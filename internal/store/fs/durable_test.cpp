/*
 * Checks the durable helpers against real files in temporary folders: atomic replacement, JSON
 * records, folder paths, status comparison and flushes. A fault hook makes one chosen step of a
 * write fail with an errno, and the test then looks at what the disk holds, both the target's text
 * and the names in its folder. An Error reads as true when it carries a failure, so EXPECT_FALSE
 * around a call means the call succeeded. The JSON tests go through the store's templates with a
 * small record type whose own reader and writer are defined here.
 */
#include "internal/store/fs/durable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "internal/store/fs/platform_fs.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

using platform::FaultPoint;
using testing_support::TempDir;

// Sorted because directory iteration has no fixed order. Names starting with a dot are listed too,
// so a leftover ".pelmo-<n>.tmp" would break a comparison with the one expected name.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Has both kinds of empty list: tags without elements is written as [], notes without a value as
// null.
struct Sample {
  std::string name;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> notes;
};
void writeJSON(base::json::Writer& w, const Sample& v) {
  w.beginObject();
  base::json::field(w, "name", v.name);
  base::json::field(w, "tags", v.tags);
  base::json::field(w, "notes", v.notes);
  w.endObject();
}
// The field calls are not checked one by one; a wrong type, as in {"name": 3}, comes out of
// r.error() at the end.
base::Error readJSON(const base::json::Value& v, Sample& out) {
  base::json::ObjectReader r(v, "Sample");
  r.field("name", out.name);
  r.field("tags", out.tags);
  r.field("notes", out.notes);
  return r.error();
}

// Covers the steps up to and including the rename. The folder flush comes after it and has the
// opposite outcome, so it has a test of its own.
TEST(AtomicWriteTest, EveryFailedStepKeepsOldContentAndLeavesNoTemporaryFile) {
  const std::vector<FaultPoint> steps = {FaultPoint::kAtomicCreateTemp, FaultPoint::kAtomicChmod,
                                         FaultPoint::kAtomicWrite,      FaultPoint::kAtomicFullSync,
                                         FaultPoint::kAtomicClose,      FaultPoint::kAtomicRename};
  for (FaultPoint step : steps) {
    TempDir dir;
    const std::string path = dir / "record.json";
    ASSERT_FALSE(writeFileAtomically(path, "old", 0644));
    {
      // Gives EIO for the step under test and 0 for the others. The hook lives only in this block,
      // so the write of "old" above runs without it.
      platform::ScopedFaultHook hook([step](FaultPoint p) { return p == step ? EIO : 0; });
      base::Error err = writeFileAtomically(path, "new content", 0644);
      ASSERT_TRUE(err) << static_cast<int>(step);
      EXPECT_EQ(err.findErrno(), EIO);
    }
    EXPECT_EQ(testing_support::readFile(path), "old") << static_cast<int>(step);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"record.json"}) << static_cast<int>(step);
  }
}

// By the time the folder is flushed the rename has happened: the caller gets an error although the
// new content is in place and the temporary name is gone.
TEST(AtomicWriteTest, FailedFolderFlushKeepsNewContentAndReportsIt) {
  TempDir dir;
  const std::string path = dir / "record.json";
  platform::ScopedFaultHook hook([](FaultPoint p) { return p == FaultPoint::kAtomicSyncDir ? EIO : 0; });
  EXPECT_TRUE(writeFileAtomically(path, "new", 0644));
  EXPECT_EQ(testing_support::readFile(path), "new");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"record.json"});
}

TEST(AtomicWriteTest, AppliesModeExactlyAndCreatesParents) {
  TempDir dir;
  // With this umask a plain create with 0644 would end as 0600, so the mode check below passes
  // only if the bits are set regardless of the umask.
  const mode_t old = umask(077);
  const std::string path = dir / "a/b/token";
  base::Error err = writeFileAtomically(path, "x", 0644);
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  umask(old);
  ASSERT_FALSE(err) << err.message();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
}

TEST(AtomicWriteTest, RefusesParentThatIsAFile) {
  TempDir dir;
  testing_support::writeFile(dir / "file", "x");
  base::Error err = writeFileAtomically(dir / "file/child", "y", 0644);
  EXPECT_TRUE(err);
  EXPECT_EQ(testing_support::readFile(dir / "file"), "x");
}

TEST(JSONRecordTest, WritesIndentedWithNewlineAndIdenticalBytesTwice) {
  TempDir dir;
  const std::string a = dir / "a.json";
  const std::string b = dir / "b.json";
  Sample sample{"<a & b>", {}, std::nullopt};
  // The store:: is needed: unqualified, the name finds the Sample overload of this namespace
  // first, which hides the template that takes a path.
  ASSERT_FALSE(store::writeJSON(a, sample));
  ASSERT_FALSE(store::writeJSON(b, sample));
  const std::string text = testing_support::readFile(a);
  EXPECT_EQ(text, testing_support::readFile(b));
  EXPECT_EQ(text, "{\n  \"name\": \"\\u003ca \\u0026 b\\u003e\",\n  \"tags\": [],\n  \"notes\": null\n}\n");
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(JSONRecordTest, ReadMissingFileIsNotFoundAndEmpty) {
  TempDir dir;
  // Filled beforehand, so the checks below show that a failed read clears old values instead of
  // leaving them.
  Sample out{"stale", {"x"}, std::nullopt};
  base::Error err = store::readJSON(dir / "missing.json", out);
  EXPECT_TRUE(err.is(base::kNotFound));
  EXPECT_EQ(out.name, "");
  EXPECT_TRUE(out.tags.empty());
}

TEST(JSONRecordTest, ReadIgnoresUnknownKeysAndRejectsMalformedOrTrailingData) {
  TempDir dir;
  // The key is in capitals on purpose: it still fills name, so keys match without regard to case.
  testing_support::writeFile(dir / "ok.json", "{\"NAME\": \"kick\", \"extra\": 1}\n");
  Sample out;
  EXPECT_FALSE(store::readJSON(dir / "ok.json", out));
  EXPECT_EQ(out.name, "kick");

  // In turn: text after a complete object, a wrong type, a cut-off object and an empty file.
  for (const char* bad : {"{\"name\": \"a\"} x", "{\"name\": 3}", "{\"name\": ", ""}) {
    testing_support::writeFile(dir / "bad.json", bad);
    Sample damaged;
    EXPECT_TRUE(store::readJSON(dir / "bad.json", damaged)) << bad;
    // The first bad text does hold a name, "a", yet out stays empty, since readJSON assigns it
    // only after the whole text has parsed.
    EXPECT_EQ(damaged.name, "") << bad;
  }
}

TEST(JSONRecordTest, PipeWhereARecordBelongsIsAnErrorNotAHang) {
  TempDir dir;
  const std::string pipe = (dir.path() / "record.json").string();
  // Nobody writes to this pipe, so an ordinary blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Sample out{"x", {}, std::nullopt};
  base::Error err = store::readJSON(pipe, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "read " + pipe + ": not a regular file");
  EXPECT_EQ(out.name, "");
  EXPECT_TRUE(syncWrittenPath(pipe));
}

TEST(JSONRecordTest, UnserialisableValueWritesNothing) {
  TempDir dir;
  const std::string path = dir / "n.json";
  ASSERT_FALSE(writeFileAtomically(path, "old", 0644));
  // JSON has no form for NaN, so serialising fails before the atomic write starts and "old" stays.
  base::Error err = store::writeJSON(path, std::vector<double>{std::numeric_limits<double>::quiet_NaN()});
  EXPECT_TRUE(err);
  EXPECT_EQ(testing_support::readFile(path), "old");
}

TEST(AbsDirTest, CleansResolvesEmptyAndRefusesFiles) {
  TempDir dir;
  testing_support::writeFile(dir / "f.txt", "x");
  std::filesystem::create_directories(dir / "sub");

  base::Result<std::string> cleaned = absDir(dir.path().string() + "/sub/../sub/");
  ASSERT_TRUE(cleaned.ok());
  EXPECT_EQ(*cleaned, (dir / "sub").string());

  // An empty path stands for ".", so the result is the working folder.
  base::Result<std::string> current = absDir("");
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(*current, std::filesystem::current_path().string());

  const std::string file = dir / "f.txt";
  base::Result<std::string> notDir = absDir(file);
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(notDir.error().message(), file + " is not a directory");

  base::Result<std::string> missing = absDir(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotFound));
}

TEST(SameChangeTimeTest, NeedsStatusRecordsAndEqualNanoseconds) {
  TempDir dir;
  testing_support::writeFile(dir / "f", "x");
  base::Result<FileInfo> a = lstatPath(dir / "f");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(sameChangeTime(*a, *a));
  FileInfo later = *a;
  later.ctimeNsec += 1;
  EXPECT_FALSE(sameChangeTime(*a, later));
  // Both change times are 0 and so equal, but neither record was taken from a file, which must not
  // count as unchanged.
  EXPECT_FALSE(sameChangeTime(FileInfo{}, FileInfo{}));
}

TEST(FlushTest, FlushesFilesAndFoldersAndReportsMissingOnes) {
  TempDir dir;
  testing_support::writeFile(dir / "f", "x");
  EXPECT_FALSE(syncWrittenPath(dir / "f"));
  EXPECT_FALSE(syncWrittenPath(dir.path()));
  EXPECT_FALSE(syncCloudStorageDirectory(dir.path()));
  EXPECT_FALSE(flushDiskCache(dir.path()));
  EXPECT_TRUE(syncWrittenPath(dir / "missing").is(base::kNotFound));
}

}  // namespace
}  // namespace store
