// POST /restore through a running helper.
#include <gtest/gtest.h>

#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "internal/base/json_writer.h"
#include "internal/store/checkpoint.h"
#include "internal/testing/ableton_set_builder.h"

namespace tamsel {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Each test talks to a helper started in SetUp. body() goes through the JSON writer, so a path is
// escaped as JSON needs, and an empty argument still becomes a field, present but blank.
class RestoreRouteTest : public HelperFixture {
 protected:
  void SetUp() override { start(); }
  std::string body(const std::string& root, const std::string& checkpoint, const std::string& dest) {
    base::json::Writer w;
    w.beginObject();
    base::json::field(w, "projectRoot", root);
    base::json::field(w, "checkpointId", checkpoint);
    base::json::field(w, "destination", dest);
    w.endObject();
    return w.take();
  }
};

TEST_F(RestoreRouteTest, RestoresIntoANewFolderAndRefusesWhatItCannot) {
  const std::string project = (dir_ / "Song").string();
  writeFile(project + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  writeFile(project + "/kick.wav", "RIFFkick");
  auto saved = store::SaveCheckpointWithAuthor(project, "first", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();

  const std::string dest = (dir_ / "Restored").string();
  auto reply = post("/restore", body(project, "latest", dest));
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The short id is the twelve characters that follow the first seven of the full ID; the line
  // break comes from the JSON reply writer.
  EXPECT_EQ(reply.body, "{\"ok\":true,\"id\":\"" + saved->ID + "\",\"shortId\":\"" + saved->ID.substr(7, 12) + "\"}\n");
  EXPECT_EQ(readFile(dest + "/kick.wav"), "RIFFkick");

  // The first restore filled the folder, so this one is refused for its destination although the
  // checkpoint exists.
  auto again = post("/restore", body(project, saved->ID, dest));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{\"error\":\"" + dest + " already exists and is not empty\"}\n");

  // With all three fields blank the reply names projectRoot, so that is checked first. The second
  // case names a folder that is already full, yet the missing checkpoint is reported before it.
  struct Case {
    std::string body, error;
  } cases[] = {
      {body("", "", ""), "projectRoot is required"},
      {body(project, "", dest), "checkpointId is required"},
      {body(project, "latest", ""), "destination is required"},
  };
  for (const Case& c : cases) {
    auto refused = post("/restore", c.body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"" + c.error + "\"}\n");
  }
}

TEST_F(RestoreRouteTest, CreatesAnIdeaWithItsFolder) {
  const std::string project = (dir_ / "Song Project").string();
  writeFile(project + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(project, "first", "", "").ok());
  auto missing = post("/ideas/create", "{\"projectRoot\":\"" + project + "\",\"name\":\"\"}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "{\"error\":\"name is required\"}\n");
  auto reply = post("/ideas/create", "{\"projectRoot\":\"" + project + "\",\"name\":\"Verse\"}");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The ending " Project" moves behind the idea's name: "Song Project" with "Verse" gives "Song -
  // Verse Project" in the same parent folder.
  const std::string folder = (dir_ / "Song - Verse Project").string();
  EXPECT_NE(reply.body.find("\"name\":\"Verse\""), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("\"current\":true"), std::string::npos) << reply.body;
  // The brace and comma in front pin projectRoot outside the object before it, and the closing
  // brace makes it the last member.
  EXPECT_NE(reply.body.find("},\"projectRoot\":\"" + folder + "\"}"), std::string::npos) << reply.body;
  EXPECT_TRUE(std::filesystem::exists(folder + "/Song.als"));
}

}  // namespace
}  // namespace tamsel
