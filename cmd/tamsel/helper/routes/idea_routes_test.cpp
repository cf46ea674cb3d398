// GET /ideas and POST /ideas/switch through a running helper.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "internal/store/init.h"
#include "internal/testing/idea_folders.h"

namespace tamsel {
namespace {

constexpr const char* kChorusID = "idea-00000000000000aa";

class IdeaRoutesTest : public HelperFixture {
 protected:
  // The setup is here and not in a constructor because ASSERT_ macros return from the function,
  // which a constructor does not allow. The folders are ready before the helper starts.
  void SetUp() override {
    main_ = (dir_ / "Song").string();
    chorus_ = (dir_ / "Song-Chorus").string();
    std::filesystem::create_directories(main_);
    ASSERT_FALSE(store::Init(main_));
    ASSERT_FALSE(testing_support::makeAlternateIdeaFolder(main_, chorus_, kChorusID, "Chorus"));
    start();
  }
  std::string main_;
  std::string chorus_;
};

TEST_F(IdeaRoutesTest, ListsTheIdeasOfTheFolder) {
  // The "/sub/.." tail shows that the path is cleaned: the reply names the plain folder. Asked
  // from the alternate idea's folder, the list still starts with the main idea and marks Chorus as
  // current.
  auto reply = get("/ideas?projectRoot=" + chorus_ + "/sub/..");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"projectRoot\":\"" + chorus_ +
                            "\",\"ideas\":[{\"id\":\"main\",\"name\":\"Main\",\"projectRoot\":\"" + main_ +
                            "\"},{\"id\":\"" + kChorusID + "\",\"name\":\"Chorus\",\"projectRoot\":\"" + chorus_ +
                            "\",\"current\":true}]}\n");
  EXPECT_EQ(get("/ideas").body, "{\"error\":\"projectRoot is required\"}\n");
  EXPECT_EQ(get("/ideas?projectRoot=" + (dir_ / "nowhere").string()).status, 400);
}

TEST_F(IdeaRoutesTest, ListingAFolderWithoutAStoreCreatesNone) {
  const std::string plain = (dir_ / "Plain").string();
  std::filesystem::create_directories(plain);
  auto reply = get("/ideas?projectRoot=" + plain);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"projectRoot\":\"" + plain + "\",\"ideas\":[{\"id\":\"main\",\"name\":\"Main\",\"projectRoot\":\"" +
                            plain + "\",\"current\":true}]}\n");
  // A GET must leave no trace: the main idea in the reply is made up for a folder that has no
  // store on disk.
  EXPECT_FALSE(std::filesystem::exists(plain + "/.tamsel"));
}

TEST_F(IdeaRoutesTest, SwitchAnswersTheIdeaOrTheRefusal) {
  // The idea is named in lower case and still matches "Chorus".
  auto ok = post("/ideas/switch", "{\"projectRoot\":\"" + chorus_ + "\",\"idea\":\"chorus\"}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"idea\":{\"id\":\"" + std::string(kChorusID) + "\",\"name\":\"Chorus\",\"projectRoot\":\"" +
                         chorus_ + "\",\"current\":true}}\n");

  // The same idea asked for from the main folder is refused, because it lives in a folder of its
  // own; the message names that folder so the user can open it.
  auto refused = post("/ideas/switch", "{\"projectRoot\":\"" + main_ + "\",\"idea\":\"Chorus\"}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "{\"error\":\"idea \\\"Chorus\\\" uses project folder \\\"" + chorus_ +
                              "\\\"; open that folder instead\"}\n");

  // Each body leaves out one required field, so each message is tested on its own.
  EXPECT_EQ(post("/ideas/switch", "{\"idea\":\"x\"}").body, "{\"error\":\"projectRoot is required\"}\n");
  EXPECT_EQ(post("/ideas/switch", "{\"projectRoot\":\"" + main_ + "\"}").body, "{\"error\":\"idea is required\"}\n");
  EXPECT_EQ(get("/ideas/switch").status, 405);
}

}  // namespace
}  // namespace tamsel
