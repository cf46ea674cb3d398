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

// The helper starts before any project exists; each test then lays out its own folders under dir_
// and talks to the running helper.
class RestoreRouteTest : public HelperFixture {
 protected:
  void SetUp() override { start(); }
  // Always writes all three fields, so an empty argument is sent as an empty string and not as an
  // absent field.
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
  // Must stop the test on failure, since saved->ID is read further down.
  ASSERT_TRUE(saved.ok()) << saved.error().message();

  const std::string dest = (dir_ / "Restored").string();
  auto reply = post("/restore", body(project, "latest", dest));
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The request said "latest" and the reply names the checkpoint it resolved to. The short id
  // skips the ID's first seven characters and takes the next twelve. Comparing the whole body also
  // fixes the order of the keys.
  EXPECT_EQ(reply.body, "{\"ok\":true,\"id\":\"" + saved->ID + "\",\"shortId\":\"" + saved->ID.substr(7, 12) + "\"}\n");
  EXPECT_EQ(readFile(dest + "/kick.wav"), "RIFFkick");

  // The same checkpoint, now by its full ID, into the folder that the first restore has just
  // filled: the destination is what gets refused.
  auto again = post("/restore", body(project, saved->ID, dest));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{\"error\":\"" + dest + " already exists and is not empty\"}\n");

  // The route checks projectRoot, then checkpointId, then destination, and answers with the first
  // one that is empty. So the case with all three empty names projectRoot, and the second case
  // never gets as far as its destination, which is already full.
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
  // Creating an idea needs a project with a history, so one checkpoint is saved first.
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(project, "first", "", "").ok());
  auto missing = post("/ideas/create", "{\"projectRoot\":\"" + project + "\",\"name\":\"\"}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "{\"error\":\"name is required\"}\n");
  // A path for the name would name the idea after a folder and copy the project into one named
  // for it: refused as the command line refuses it, and nothing is copied.
  const std::string other = (dir_ / "Other Song").string();
  std::filesystem::create_directories(other);
  // Counts only what lies directly in dir_, which is enough because a copy of the project would
  // appear there as a new folder.
  const auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator());
  };
  // Taken after the "Other Song" folder is made, so that folder is part of the count.
  const auto before = entries();
  // Each name with the start of its refusal, quotes escaped as the reply's JSON has them. " .. "
  // is quoted back as "..", so the name is trimmed before it is judged, and it counts as a path
  // though it has no slash.
  const std::pair<std::string, std::string> paths[] = {
      {"Verse/Chorus", "\\\"Verse/Chorus\\\" is a path"},
      {other, "\\\"" + other + "\\\" is a path"},
      {" .. ", "\\\"..\\\" is a path"},
  };
  for (const auto& [name, says] : paths) {
    SCOPED_TRACE(name);
    base::json::Writer w;
    w.beginObject();
    base::json::field(w, "projectRoot", project);
    base::json::field(w, "name", name);
    w.endObject();
    auto refused = post("/ideas/create", w.take());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"" + says + ", not an idea name; give the new idea a name without \\\"/\\\"\"}\n");
  }
  EXPECT_EQ(entries(), before);

  auto reply = post("/ideas/create", "{\"projectRoot\":\"" + project + "\",\"name\":\"Verse\"}");
  EXPECT_EQ(reply.status, 200) << reply.body;
  const std::string folder = (dir_ / "Song - Verse Project").string();
  EXPECT_NE(reply.body.find("\"name\":\"Verse\""), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("\"current\":true"), std::string::npos) << reply.body;
  // The brace before the comma closes a nested object, so projectRoot belongs to the outer one and
  // ends it. It names the idea's new folder, not the project the request came from.
  EXPECT_NE(reply.body.find("},\"projectRoot\":\"" + folder + "\"}"), std::string::npos) << reply.body;
  EXPECT_TRUE(std::filesystem::exists(folder + "/Song.als"));
}

// The window's folder is its project: routes that need a history refuse a folder of another
// project (naming it) and a folder without one, and make no store in either; only the first save
// starts a history, and never in the home folder.
TEST_F(RestoreRouteTest, RoutesRefuseFoldersThatAreNotTheirProjectAndMakeNoStore) {
  const std::string project = (dir_ / "Song Project").string();
  writeFile(project + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  writeFile(project + "/Samples/Recorded/Vocal 0001.wav", "RIFFvocal");
  // Only this folder gets a history. Plain and the home folder have none, and sub lies inside the
  // project without a store of its own.
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(project, "first", "", "").ok());
  const std::string sub = project + "/Samples/Recorded";
  const std::string plain = (dir_ / "Plain").string();
  std::filesystem::create_directories(plain);
  const std::string home = (dir_ / "HOME").string();
  // As the reply's JSON writes it, its quotes escaped.
  const std::string inside = "is inside the Pelmo project \\\"" + project + "\\\"";
  // The id "abc123" in the second case is never looked up: the route settles the project folder
  // before it opens a store or reads a checkpoint.
  struct Case {
    std::string route, body, says;
  } cases[] = {
      {"/restore", body(sub, "latest", (dir_ / "Out").string()), inside},
      {"/restore", body(plain, "abc123", (dir_ / "Out").string()), plain + " is not a Pelmo project yet"},
      {"/ideas/create", "{\"projectRoot\":\"" + sub + "\",\"name\":\"Verse\"}", inside},
      {"/ideas/create", "{\"projectRoot\":\"" + plain + "\",\"name\":\"Verse\"}", "is not a Pelmo project yet"},
      {"/ideas/switch", "{\"projectRoot\":\"" + sub + "\",\"idea\":\"main\"}", inside},
      {"/ideas/switch", "{\"projectRoot\":\"" + project + "/.tamsel/refs\",\"idea\":\"main\"}",
       "is inside the store of the Pelmo project"},
      {"/checkpoint", "{\"projectRoot\":\"" + home + "\"}", "is the home folder, not a project folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    auto reply = post(c.route, c.body);
    // Any error status will do here; the text checked next tells the refusals apart.
    EXPECT_GE(reply.status, 400);
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
  }
  // The project itself is not in this list, since its store is meant to exist. The refs folder is,
  // to show that no store was made inside the store.
  for (const std::string& folder : {sub, plain, home, (dir_ / "Out").string(), project + "/.tamsel/refs"}) {
    EXPECT_FALSE(std::filesystem::exists(folder + "/.tamsel")) << folder;
  }
  // This is the folder the name "Verse" would have produced had the request for sub been carried
  // out on the project around it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Song - Verse Project"));
}

}  // namespace
}  // namespace tamsel
