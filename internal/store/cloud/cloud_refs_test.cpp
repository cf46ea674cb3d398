/*
 * Checks the name rules as plain functions and the reading and applying of refs against a store on
 * disk. The CloudRefNames tests need no folder; CloudRefsStoreTest opens a store before each test,
 * then looks at the refs and ideas.json that a call left behind. A base::Error is true when it
 * holds a failure, so ASSERT_FALSE around a store call means that the call succeeded.
 */
#include "internal/store/cloud/cloud_refs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/quote.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/testing/store_test_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;

TEST(CloudRefNames, UsableNames) {
  // The name is a std::string so that a case can carry a zero byte, which is why that case gives
  // its length of 3.
  struct Case {
    std::string name;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"main", true},
      {"idea-0123456789abcdef", true},
      {"Chorus take 2", true},
      {"", false},
      {".", false},
      {"..", false},
      {".TAMSEL", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},  // NEXT LINE, a control of the upper range
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(validCloudRefName(c.name), c.usable) << base::quote(c.name);
  EXPECT_FALSE(checkCloudRefName(""));
  EXPECT_EQ(checkCloudRefName("a/b").message(), "cloud idea name \"a/b\" cannot be used as an idea on this computer");

  // Only the name decides: ".." is dropped although it has a head, and " main " stays without one.
  const std::vector<CloudRef> refs = {{" main ", "", ""}, {"..", "sha256:1", ""}, {"x:y", "", ""}, {"b", "", ""}};
  const std::vector<CloudRef> usable = UsableCloudRefs(refs);
  ASSERT_EQ(usable.size(), 2u);
  EXPECT_EQ(usable[0].Name, " main ");  // kept as given
  EXPECT_EQ(usable[1].Name, "b");
}

TEST(CloudRefNames, DisplayNames) {
  // The pairs "Main" and "MAIN" show that only the first letter is raised and nothing is lowered.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main", "Main"},
      {"Main", "Main"},
      {"MAIN", "MAIN"},
      {"idea-4f2a", "Idea 4f2a"},
      {"verse_two.b", "Verse Two B"},
      {"--", "--"},
      {"", "Cloud Idea"},
      {"   ", "Cloud Idea"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // été -> Été
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(cloudRefDisplayName(name), shown) << name;

  EXPECT_EQ(cloudRefDisplayNameToSend("main", "Main"), "");
  EXPECT_EQ(cloudRefDisplayNameToSend("idea-0123456789abcdef", "Idea 0123456789abcdef"), "");
  EXPECT_EQ(cloudRefDisplayNameToSend("idea-0123456789abcdef", " Chorus "), "Chorus");
  EXPECT_EQ(cloudRefIdeaName({"idea-0123456789abcdef", "", ""}), "Idea 0123456789abcdef");
  EXPECT_EQ(cloudRefIdeaName({"idea-0123456789abcdef", "", " Bridge "}), "Bridge");

  // The blank name and the blank head are skipped, and the second "a" replaces h1 with h3, which
  // leaves one entry.
  const auto heads = refHeadMap({{"a", "h1", ""}, {" ", "h2", ""}, {"b", " ", ""}, {"a", "h3", ""}});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.at("a"), "h3");
}

class CloudRefsStoreTest : public testing_fixture::StoreFixture {
 protected:
  void SetUp() override { ASSERT_FALSE(Init(root_)); }

  std::string ideaName(const std::string& id) {
    auto config = loadIdeaConfig(root_);
    EXPECT_TRUE(config.ok());
    auto index = ideaMetadataIndexByID(*config, id);
    return index ? config->Ideas[*index].Name : "<none>";
  }
};

TEST_F(CloudRefsStoreTest, LocalRefsAreIdeasWithAHead) {
  const std::string head = storeCommit(root_, {{"Song.als", "set"}});
  ASSERT_FALSE(writeRef(root_, "main", head));
  // Returning true marks the config as changed, which gets the added idea saved.
  ASSERT_FALSE(updateIdeaConfig(root_, [](ideaConfig& c) -> base::Result<bool> {
    c.Ideas.push_back({"idea-0123456789abcdef", "Chorus", ""});  // no head yet
    return true;
  }));
  auto refs = LocalCloudRefs(root_);
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].Name, "main");
  EXPECT_EQ((*refs)[0].HeadID, head);
  // Empty because "main" already displays as the idea's name, so there is nothing to send.
  EXPECT_EQ((*refs)[0].DisplayName, "");
}

TEST_F(CloudRefsStoreTest, ApplyingRefsWritesHeadsAndKeepsNamesTheUserGave) {
  const std::string head = storeCommit(root_, {{"Song.als", "set"}});
  ASSERT_FALSE(updateIdeaConfig(root_, [](ideaConfig& c) -> base::Result<bool> {
    c.Ideas.push_back({"idea-00000000000000aa", "Idea 00000000000000aa", ""});
    c.Ideas.push_back({"idea-00000000000000bb", "My take", ""});
    return true;
  }));
  // One ref for each outcome: aa still has its derived name and is renamed, bb has a user's name
  // and keeps it, cc is unknown and gets created under its derived name, and dd has no head and is
  // skipped.
  const std::vector<CloudRef> refs = {
      {"idea-00000000000000aa", head, "Verse"},
      {"idea-00000000000000bb", head, "Cloud take"},
      {"idea-00000000000000cc", head, ""},
      {"idea-00000000000000dd", "", "No head"},
  };
  ASSERT_FALSE(ApplyCloudRefs(root_, refs));
  EXPECT_EQ(readRef(root_, "idea-00000000000000cc").value(), head);
  EXPECT_EQ(ideaName("idea-00000000000000aa"), "Verse");
  EXPECT_EQ(ideaName("idea-00000000000000bb"), "My take");
  EXPECT_EQ(ideaName("idea-00000000000000cc"), "Idea 00000000000000cc");
  EXPECT_EQ(ideaName("idea-00000000000000dd"), "<none>");

  // The same refs again change nothing in ideas.json.
  const auto before = fs::last_write_time(storePath("ideas.json"));
  // Text and modification time are both compared, because a rewrite with equal content would pass
  // the text check alone.
  const std::string text = testing_support::readFile(storePath("ideas.json"));
  ASSERT_FALSE(ApplyCloudRefs(root_, refs));
  EXPECT_EQ(testing_support::readFile(storePath("ideas.json")), text);
  EXPECT_EQ(fs::last_write_time(storePath("ideas.json")), before);
}

TEST_F(CloudRefsStoreTest, AnUnusableNameStopsEverythingBeforeAnyWrite) {
  const std::string head = storeCommit(root_, {{"Song.als", "set"}});
  // The usable ref comes first in each list, so checking and writing ref by ref would leave its
  // file behind and fail the test. ".TAMSEL" breaks the general name rules; "Chorus" passes those
  // but is no valid idea id.
  const std::vector<std::vector<CloudRef>> lists = {
      {{"idea-00000000000000aa", head, ""}, {".TAMSEL", head, ""}},
      {{"idea-00000000000000aa", head, ""}, {"Chorus", head, ""}},  // not a name the store makes
  };
  for (const auto& refs : lists) {
    base::Error err = ApplyCloudRefs(root_, refs);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("cannot be used as an idea on this computer"), std::string::npos);
    EXPECT_FALSE(fs::exists(storePath("refs/idea-00000000000000aa")));
  }
}

}  // namespace
}  // namespace store
