/*
 * Checks the folder listings against a real temporary folder: order, the detail each level fills
 * in, the error for a missing folder, and reading through a shared descriptor. The fixture builds
 * the folder anew for each test.
 */
#include "internal/store/fs/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// A folder with a file, a folder and a link to that folder, created out of name order.
class DirectoryListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::writeFile(dir_ / "b-file", "four");
    fs::create_directory(dir_ / "c-folder");
    fs::create_directory_symlink(dir_ / "c-folder", dir_ / "a-link");
  }
  std::string path() const { return dir_.path().string(); }

  testing_support::TempDir dir_;
};

TEST_F(DirectoryListingTest, EntriesComeSortedWithWhatTheDetailAsks) {
  struct Case {
    EntryDetail detail;
    std::vector<bool> isDir;  // a-link, b-file, c-folder
    // Whether info is expected to be valid, which holds for kStatus alone.
    bool status;
  };
  // At kName even the real folder reports isDir false, since its type is not looked at. The link
  // a-link is false at all three levels because links are not followed.
  for (const Case& c : {Case{EntryDetail::kName, {false, false, false}, false},
                        Case{EntryDetail::kKind, {false, false, true}, false},
                        Case{EntryDetail::kStatus, {false, false, true}, true}}) {
    SCOPED_TRACE(static_cast<int>(c.detail));
    base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(path(), c.detail);
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    ASSERT_EQ(entries->size(), 3u);
    const std::vector<std::string> names{"a-link", "b-file", "c-folder"};
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ((*entries)[i].name, names[i]);
      EXPECT_EQ((*entries)[i].isDir, c.isDir[i]) << names[i];
      EXPECT_EQ((*entries)[i].info.valid, c.status) << names[i];
    }
    if (c.status) {
      // The status describes the link itself, not the folder it points to.
      EXPECT_TRUE((*entries)[0].info.isSymlink());
      // The four bytes of "four" written in SetUp.
      EXPECT_EQ((*entries)[1].info.size, 4);
    }
  }
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"a-link", "b-file", "c-folder"}));
}

TEST_F(DirectoryListingTest, MissingFolderIsNotFound) {
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(path() + "/missing");
  ASSERT_FALSE(entries.ok());
  // The kind comes from the errno of the failed open and must survive the way up to the caller.
  EXPECT_TRUE(entries.error().is(base::kNotFound)) << entries.error().message();
}

// A duplicate of a descriptor another listing already read to its end still lists every entry.
TEST_F(DirectoryListingTest, DuplicatedDescriptorListsFromTheStart) {
  const int fd = open(path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Duplicated before anything is read, so both descriptors share one position.
  const int again = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(again, 0);
  // Moves the shared position to the end and closes fd but not the duplicate. Without the rewind
  // in readDirectoryEntries the second listing would come back empty. Neither descriptor is closed
  // here, since each call takes its own over.
  base::Result<std::vector<ListedEntry>> first = readDirectoryEntries(fd, path(), EntryDetail::kName);
  ASSERT_TRUE(first.ok());
  base::Result<std::vector<ListedEntry>> second = readDirectoryEntries(again, path(), EntryDetail::kName);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->size(), 3u);
  EXPECT_EQ(second->size(), 3u);
}

}  // namespace
}  // namespace store
