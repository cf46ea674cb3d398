/*
 * Takes the author lookup through three keychain states in order: nothing stored, a credential
 * padded with whitespace, and a lookup that fails.
 */
#include "cmd/tamsel/helper/routes/checkpoint_author.h"

#include <gtest/gtest.h>

#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/testing/fake_keychain_tool.h"

namespace tamsel {
namespace {

TEST(CheckpointAuthor, ReadsTheStoredCredential) {
  FakeKeychainTool tool;
  ScopedKeychainTool scoped(tool);
  EXPECT_EQ(currentCheckpointAuthor().accountId, "");
  tool.put("Pelmo Helper Account", "default", R"({"account":{"clerkId":" user_9 ","username":"mara\n"}})");
  CheckpointAuthor author = currentCheckpointAuthor();
  EXPECT_EQ(author.accountId, "user_9");
  EXPECT_EQ(author.username, "mara");
  // The credential put above is still there, so the empty name comes from the error alone.
  tool.findError = base::Error::New("exit status 1: locked");
  EXPECT_EQ(currentCheckpointAuthor().username, "") << "an unreadable keychain saves without an author";
}

}  // namespace
}  // namespace tamsel
