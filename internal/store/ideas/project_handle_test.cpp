// While a project handle is open, the store's calls take its folder as resolved and its store as
// found; once it closes (or its hold moved to another handle that closes), every call looks again.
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
  }
  // Closed, the folder is looked at again: one removed since is no folder any more.
  fs::remove_all(folder);
  base::Result<std::string> gone = absDir(folder);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is(base::kNotFound));
  EXPECT_FALSE(*hasStoreFolder(folder));
}

}  // namespace
}  // namespace store
