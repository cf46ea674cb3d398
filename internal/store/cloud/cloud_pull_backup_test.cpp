/*
 * Builds a small history with a fork and a merge, then moves the idea "main" between its commits
 * to see when a backup idea is made. Each case sets the local head, passes the cloud head as a ref
 * and compares the ideas before and after. The backups stay in the store from case to case, and
 * the name check at the end relies on that.
 */
#include "internal/store/cloud/cloud_pull_backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/refs.h"
#include "internal/testing/store_test_fixture.h"
#include "internal/store/records/current_idea.h"

namespace store {
namespace {

class CloudPullBackupTest : public testing_fixture::StoreFixture {
 protected:
  void SetUp() override { ASSERT_FALSE(Init(root_)); }

  // The time is fixed, so commits differ only in message and parents; "here" and "there" share a
  // parent and need different messages to get different ids. The id is computed last, from the
  // finished fields.
  std::string commit(const std::string& message, std::vector<std::string> parents) {
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = message;
    c.ProjectRoot = "project";
    c.ParentIDs = std::move(parents);
    c.ID = commitID(c).value();
    EXPECT_FALSE(writeJSON(commitPath(root_, c.ID), c));
    return c.ID;
  }
  std::vector<Idea> ideas() {
    auto listed = ListIdeas(root_);
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? *listed : std::vector<Idea>{};
  }
};

TEST_F(CloudPullBackupTest, OnlyAHeadTheNewHeadDoesNotContainIsKept) {
  const std::string base = commit("shared", {});
  const std::string local = commit("here", {base});
  const std::string cloud = commit("there", {base});
  const std::string merged = commit("both", {cloud, local});
  struct Case {
    const char* name;
    std::string localHead;
    std::string cloudHead;
    bool kept;
  };
  const Case cases[] = {
      {"the same head", local, local, false},
      {"a move forward", base, local, false},
      {"a merge that holds the local head as its second parent", local, merged, false},
      {"diverged", local, cloud, true},
      {"a move back", local, base, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the local head for each case. KeepLocalHeadsBeforeCloudRefs does not move "main"
    // itself.
    ASSERT_FALSE(writeRef(root_, "main", c.localHead));
    // Counted afresh each time, because earlier cases may have left backups behind.
    const size_t before = ideas().size();
    auto kept = KeepLocalHeadsBeforeCloudRefs(root_, {{"main", c.cloudHead, ""}});
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    ASSERT_EQ(kept->size(), c.kept ? 1u : 0u);
    EXPECT_EQ(ideas().size(), before + kept->size());
    if (!c.kept) continue;
    EXPECT_EQ((*kept)[0].headID, c.localHead);
    EXPECT_EQ(readRef(root_, (*kept)[0].backupID).value(), c.localHead);
  }
  // Two backups of one idea get two names.
  std::vector<std::string> names;
  // The last two cases keep the same head. With unlessKept at its default of false the second
  // still gets its own backup, and the taken name gives it the " 2".
  for (const Idea& idea : ideas()) names.push_back(idea.Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Main (local before pull)"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Main (local before pull) 2"), names.end());
}

}  // namespace
}  // namespace store
