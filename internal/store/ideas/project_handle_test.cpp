// While a project handle is open, the store's calls take its folder as resolved, its store as found
// and its real path as first followed; once it closes (or its hold moved to another handle that
// closes), every call looks again.
#include "internal/store/ideas/project_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "internal/store/fs/durable.h"
#include "internal/store/ideas/workspace.h"
#include "internal/testing/syscall_counts.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;

TEST(ProjectHandleTest, AnOpenHandleSparesTheLookupsOfItsFolderAndAClosedOneSparesNone) {
  testing_support::TempDir dir;
  const std::string folder = (dir.path() / "Song").string();
  const std::string storeFolder = folder + "/.tamsel";
  fs::create_directories(folder);
  const std::string realFolder = fs::canonical(folder).string();
  const std::string linked = (dir.path() / "Link").string();
  {
    base::Result<projectHandle> opened = openProject(folder + "/");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    projectHandle handle = std::move(*opened);  // the hold goes with the handle
    ASSERT_EQ(handle.folder(), folder);
    {
      // No store yet: it is looked for every time.
      testing_support::SyscallCounter counter({storeFolder});
      EXPECT_FALSE(*hasStoreFolder(folder));
      EXPECT_FALSE(*hasStoreFolder(folder));
      EXPECT_EQ(counter.onPath(0).stats, 2) << counter.onPath(0).describe();
    }
    fs::create_directories(storeFolder);
    {
      // Once found, it is there for the rest of the operation; the folder is never looked at.
      testing_support::SyscallCounter counter({folder, storeFolder});
      for (int step = 0; step < 5; ++step) {
        EXPECT_EQ(*absDir(folder), folder);
        EXPECT_TRUE(*hasStoreFolder(folder));
      }
      EXPECT_EQ(counter.onPath(0).metadata(), 0) << counter.onPath(0).describe();
      EXPECT_EQ(counter.onPath(1).metadata(), 1) << counter.onPath(1).describe();
      // Another spelling of the folder is resolved in full.
      EXPECT_EQ(*absDir(folder + "/../Song"), folder);
      EXPECT_EQ(counter.onPath(0).stats, 1) << counter.onPath(0).describe();
    }
    {
      // Reached through a link, its real path is found once for the operation.
      fs::create_directory_symlink(folder, linked);
      base::Result<projectHandle> throughLink = openProject(linked);
      ASSERT_TRUE(throughLink.ok()) << throughLink.error().message();
      testing_support::SyscallCounter counter({linked});
      for (int step = 0; step < 5; ++step) EXPECT_EQ(resolveExistingAncestors(linked), realFolder);
      EXPECT_EQ(counter.onPath(0).readlinks, 1) << counter.onPath(0).describe();
    }
  }
  // Closed, the folder is looked at again: one removed since is no folder any more, and a link
  // leads where it leads now.
  fs::remove_all(folder);
  base::Result<std::string> gone = absDir(folder);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is(base::kNotFound));
  EXPECT_FALSE(*hasStoreFolder(folder));
  const std::string other = (dir.path() / "Other").string();
  fs::create_directories(other);
  fs::remove(linked);
  fs::create_directory_symlink(other, linked);
  EXPECT_EQ(resolveExistingAncestors(linked), fs::canonical(other).string());
}

}  // namespace
}  // namespace store
