/*
 * Checks on real temporary folders that a main project and its idea folder compete for one
 * transfer lock, while a separate project keeps its own.
 */
#include "internal/store/cloud/cloud_transfer_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/store/init.h"
#include "internal/testing/idea_folders.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

TEST(CloudTransferLock, AMainProjectAndItsIdeaFoldersShareOneTransfer) {
  testing_support::TempDir dir;
  const std::string main = (dir / "Song").string();
  const std::string idea = (dir / "Song (Idea)").string();
  const std::string other = (dir / "Other").string();
  std::filesystem::create_directories(main);
  std::filesystem::create_directories(other);
  // Init returns an error object that is false on success, so ASSERT_FALSE means the store was
  // made.
  ASSERT_FALSE(Init(main));
  ASSERT_FALSE(Init(other));
  ASSERT_FALSE(testing_support::makeAlternateIdeaFolder(main, idea, "idea-0123456789abcdef", "Idea"));

  // Kept in a variable so that the lock is still held during the attempts below.
  base::Result<LockHandle> held = acquireCloudTransferLock(main);
  ASSERT_TRUE(held.ok()) << held.error().message();
  base::Result<LockHandle> fromIdea = acquireCloudTransferLock(idea);
  ASSERT_FALSE(fromIdea.ok());
  EXPECT_TRUE(fromIdea.error().is(kCloudTransferRunning));
  EXPECT_EQ(fromIdea.error().message(), "A cloud transfer is already running for this project.");
  EXPECT_TRUE(acquireCloudTransferLock(other).ok()) << "another project's store is not blocked";

  // The idea folder succeeds once the main project lets go, which shows that the earlier refusal
  // came from the held lock.
  held->release();
  EXPECT_TRUE(acquireCloudTransferLock(idea).ok());
}

}  // namespace
}  // namespace store
