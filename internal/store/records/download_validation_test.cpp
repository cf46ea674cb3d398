/*
 * Tests the download checks at two levels: hashes, paths and whole commits as plain values, then
 * files, links and boundary records in a temporary folder. Functions that return an Error are
 * tested for truth directly, so EXPECT_FALSE there means success. Where the wording matters to
 * callers, the tests compare the message itself, so rewording an error in the validation code
 * means changing it here too.
 */
#include "internal/store/records/download_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/sha256.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/scan/hydration.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

// A well-formed id that is the hash of no particular content; the functions given it here check
// its form or compare it as text.
const std::string kHash = "sha256:" + std::string(64, 'a');

TEST(DownloadHashTest, ExactlyLowerCaseSha256Ids) {
  EXPECT_TRUE(validDownloadHash(kHash));
  EXPECT_FALSE(validDownloadHash("sha256:" + std::string(64, 'A')));
  EXPECT_FALSE(validDownloadHash("sha256:" + std::string(63, 'a')));
  EXPECT_FALSE(validDownloadHash("sha256:" + std::string(65, 'a')));
  EXPECT_FALSE(validDownloadHash("sha512:" + std::string(64, 'a')));
  const std::string good = base::objectId("x");
  EXPECT_TRUE(validDownloadHash(good));
  // substr(7) cuts off the seven characters of "sha256:", so the third entry has valid digits
  // behind an upper-case prefix, and good + "0" has 65 digits.
  for (const std::string& bad : {std::string(), std::string("sha256:"), "SHA256:" + good.substr(7), good + "0",
                                 "sha256:../../../../etc/passwd" + std::string(37, 'a')}) {
    EXPECT_FALSE(validDownloadHash(bad)) << bad;
  }
}

// "a//b" and "a/" fail on an empty part, and "a/.TAMSEL/b" shows that the store folder is matched
// at depth and without regard to case.
TEST(DownloadPathTest, RefusesPathsThatCouldLeaveTheProjectOrTouchTheStore) {
  for (const char* bad :
       {"", "/etc/passwd", "a//b", "./a", "a/../b", "..", "Pelmo/objects/x", "a/.TAMSEL/b", ".tamsel", "a/"}) {
    EXPECT_FALSE(validDownloadPath(bad)) << bad;
  }
  // The explicit length 3 is needed: built from the literal alone, the string would end at the
  // null character and test just "a", which is valid.
  EXPECT_FALSE(validDownloadPath(std::string("a\0b", 3)));
  EXPECT_TRUE(validDownloadPath("Samples/Imported/kick.wav"));
  EXPECT_TRUE(validDownloadPath("sub/pelmo/x.wav"));  // only the top-level library folder is reserved
  // Naming the system lets the Windows rule run on other systems; the same backslash path is
  // accepted for "darwin" below.
  EXPECT_FALSE(validDownloadPathOn("windows", "a\\b"));
  EXPECT_FALSE(validDownloadPathOn("windows", "c:x"));
  EXPECT_TRUE(validDownloadPathOn("darwin", "a\\b"));
}

// One way to break a valid commit. mutate is a plain function pointer, so the lambdas in the table
// cannot capture anything.
struct CommitCase {
  const char* name;
  void (*mutate)(Commit&);
  const char* message;
};

TEST(ValidateDownloadCommitTest, NamesTheFirstBrokenField) {
  // Builds a fresh commit per call, so one case's change does not reach the next. The empty
  // directory path is there on purpose: it must pass.
  auto valid = [] {
    Commit c;
    c.ID = kHash;
    c.Files = std::vector<FileEntry>{{"Samples/kick.wav", kHash, 12, "audio"}};
    c.Directories = std::vector<DirectoryEntry>{{""}, {"Samples"}};
    c.AbletonSets = std::vector<AbletonSetEntry>{{"Song.als", kHash, "", 0, kHash, "", ""}};
    return c;
  };
  const CommitCase cases[] = {
      {"bad id", [](Commit& c) { c.ID = "sha256:x"; }, "invalid download checkpoint hash"},
      {"negative size", [](Commit& c) { (*c.Files)[0].Size = -1; }, "invalid download file \"Samples/kick.wav\""},
      {"escaping file", [](Commit& c) { (*c.Files)[0].Path = "../x"; }, "invalid download file \"../x\""},
      {"directory", [](Commit& c) { (*c.Directories)[1].Path = "/abs"; }, "invalid download directory \"/abs\""},
      {"set manifest", [](Commit& c) { (*c.AbletonSets)[0].Manifest = "x"; }, "invalid download Ableton metadata"},
      {"original size without blob", [](Commit& c) { (*c.AbletonSets)[0].OriginalSize = 12; },
       "invalid download Ableton original set"},
      {"document", [](Commit& c) { c.ProjectDocuments.push_back({.Path = ".tamsel/x"}); },
       "invalid download document metadata"},
      {"session", [](Commit& c) { c.SessionManifest = "nope"; }, "invalid download session manifest hash"},
  };
  // The untouched commit has to pass first, so that each message below can be put down to its
  // mutation.
  EXPECT_FALSE(validateDownloadCommit(valid()));
  for (const CommitCase& c : cases) {
    Commit commit = valid();
    c.mutate(commit);
    EXPECT_EQ(validateDownloadCommit(commit).message(), c.message) << c.name;
  }
}

TEST(DownloadRegularFileTest, OnlyRegularFilesReachedThroughRealFolders) {
  TempDir dir;
  const std::string root = dir.path().string();
  writeFile(dir / "a/b.txt", "x");
  EXPECT_FALSE(downloadRegularFile(root, root + "/a/b.txt"));
  EXPECT_EQ(downloadRegularFile(root, root).message(), "download file escapes root");
  // The path is a sibling of the root, relative path "../x", and is refused before the disk is
  // looked at, so it need not exist.
  EXPECT_EQ(downloadRegularFile(root + "/a", root + "/x").message(), "download file escapes root");
  EXPECT_TRUE(downloadRegularFile(root, root + "/a/missing").is(base::kNotFound));
  EXPECT_EQ(downloadRegularFile(root, root + "/a").message(), "download path is not a regular file: " + root + "/a");

  // The walk stops at b.txt, a file where a folder is needed, and does not get as far as looking
  // up c.
  EXPECT_EQ(downloadRegularFile(root, root + "/a/b.txt/c").message(),
            "download path is not a folder: " + root + "/a/b.txt");

  // The link leads to a real folder inside the root and is still refused: where a link points
  // makes no difference.
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_EQ(downloadRegularFile(root, root + "/link/b.txt").message(), "download path is a link: " + root + "/link");
  fs::create_symlink(dir / "a/b.txt", dir / "a/file-link");
  EXPECT_EQ(downloadRegularFile(root, root + "/a/file-link").message(),
            "download path is a link: " + root + "/a/file-link");
  // Inside a store folder the message says what to do about it.
  fs::create_directory_symlink(dir / "a", dir / ".tamsel");
  base::Error linked = downloadRegularFile(root, root + "/.tamsel/b.txt");
  EXPECT_TRUE(linked.is(kLinkInStore));
  EXPECT_THAT(linked.message(), testing::StartsWith(root + "/.tamsel is a link; "));
}

TEST(HistoryBoundaryTest, TrueOnlyForAWellFormedRecordNamingTheCheckpoint) {
  TempDir dir;
  const std::string project = dir.path().string();
  const fs::path record = dir / ".tamsel/cloud-history.json";
  EXPECT_FALSE(isDownloadHistoryBoundary(project, kHash));
  writeFile(record, "{\"version\": 1, \"checkpointId\": \"" + kHash + "\"}");
  EXPECT_TRUE(isDownloadHistoryBoundary(project, kHash));
  EXPECT_FALSE(isDownloadHistoryBoundary(project, "sha256:" + std::string(64, 'b')));
  // The id still matches here, so the version alone causes the refusal.
  writeFile(record, "{\"version\": 0, \"checkpointId\": \"" + kHash + "\"}");
  EXPECT_FALSE(isDownloadHistoryBoundary(project, kHash));
  writeFile(record, "{\"version\": 1, ");
  EXPECT_FALSE(isDownloadHistoryBoundary(project, kHash));

  // The old record must be removed first, since create_symlink fails on an existing name. The
  // link's target holds a record that would be accepted, so the refusal comes from the link.
  fs::remove(record);
  writeFile(dir / "elsewhere.json", "{\"version\": 1, \"checkpointId\": \"" + kHash + "\"}");
  fs::create_symlink(dir / "elsewhere.json", record);
  EXPECT_FALSE(isDownloadHistoryBoundary(project, kHash));
}

TEST(CompactCheckoutDetectionTest, FolderWithoutCompactCheckoutIsNoCheckoutAndOneWithItIsRefused) {
  TempDir dir;
  const std::string project = dir.path().string();
  EXPECT_FALSE(hydrateDownloadCheckout(project));
  // A history boundary alone does not make a compact checkout; it takes checkout-cache.json to
  // change the result.
  writeFile(dir / ".tamsel/cloud-history.json", "{\"version\": 1}");
  EXPECT_FALSE(hydrateDownloadCheckout(project));
  writeFile(dir / ".tamsel/checkout-cache.json", "{\"version\": 1}");
  EXPECT_TRUE(hydrateDownloadCheckout(project));
  // The refused call must leave the file exactly as it was.
  EXPECT_EQ(testing_support::readFile(dir / ".tamsel/checkout-cache.json"), "{\"version\": 1}");
}

}  // namespace
}  // namespace store
