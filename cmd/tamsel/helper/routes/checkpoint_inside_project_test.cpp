// POST /checkpoint as the window sends it, for folders inside a project: the save's reply tells
// what it left out, a folder of a project is never started as a project of its own by accident,
// and a DAW project's own folder (the one the plug-in sits in) still starts its history.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/checkpoint.h"
#include "internal/store/init.h"
#include "internal/store/scan/project_scan.h"
#include "internal/testing/ableton_set_builder.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing_support::writeFile;

class CheckpointRouteTest : public HelperFixture {
 protected:
  void SetUp() override {
    start();
    project_ = (dir_ / "Song Project").string();
    writeFile(project_ + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
    writeFile(project_ + "/Samples/Recorded/Vocal 0001.wav", "RIFFvocal");
    auto saved = store::SaveCheckpointWithAuthor(project_, "first", "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
  }
  testing_support::HttpReply save(const std::string& folder, const std::string& note) {
    base::json::Writer w;
    w.beginObject();
    base::json::field(w, "projectRoot", folder);
    base::json::field(w, "message", note);
    w.endObject();
    return post("/checkpoint", w.take());
  }
  std::string project_;
};

TEST_F(CheckpointRouteTest, TheReplyCarriesTheSavesNotices) {
  ASSERT_FALSE(store::Init(project_ + "/Samples"));
  writeFile(project_ + "/Samples/kick.wav", "RIFFkick");
  auto reply = save(project_, "kick");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto parsed = base::json::parse(reply.body);
  ASSERT_TRUE(parsed.ok()) << reply.body;
  ASSERT_TRUE(parsed->contains("notices")) << reply.body;
  EXPECT_EQ((*parsed)["notices"], base::json::Value::array({store::innerProjectNotice("Samples")}));
  // A save with nothing to tell has no notices key.
  writeFile(project_ + "/Samples/kick.wav", "RIFFkick2");
  fs::remove_all(project_ + "/Samples/.tamsel");
  fs::remove_all(project_ + "/Samples/pelmo");
  auto quiet = save(project_, "again");
  ASSERT_EQ(quiet.status, 200) << quiet.body;
  EXPECT_EQ(quiet.body.find("\"notices\""), std::string::npos) << quiet.body;
}

TEST_F(CheckpointRouteTest, AFolderOfAProjectIsNotStartedAsAProject) {
  const std::string recorded = project_ + "/Samples/Recorded";
  auto reply = save(recorded, "vocal");
  EXPECT_EQ(reply.status, 400);
  base::json::Writer w;
  w.beginObject();
  base::json::field(w, "error", recorded + " is inside the Pelmo project \"" + project_ +
                                    "\", whose checkpoints already save its files, so no new project was started "
                                    "here. Choose \"" + project_ + "\" as the project folder to save it.");
  w.endObject();
  EXPECT_EQ(reply.body, w.take() + "\n");
  EXPECT_FALSE(fs::exists(recorded + "/.tamsel"));
  EXPECT_FALSE(fs::exists(recorded + "/pelmo"));

  // Made a project of its own on purpose, it saves.
  ASSERT_FALSE(store::Init(recorded));
  auto own = save(recorded, "vocal");
  EXPECT_EQ(own.status, 200) << own.body;
}

// The window's folder is the folder of the set its plug-in sits in: a DAW project kept inside a
// bigger Pelmo project (an album's) starts its own history from the window.
TEST_F(CheckpointRouteTest, ADAWProjectFolderInsideAProjectStartsItsHistory) {
  const std::string song = project_ + "/Stems/Bounce Project";
  writeFile(song + "/Bounce.als", testing_support::SetBuilder().tempo("128").gzip());
  auto reply = save(song, "bounce");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(fs::exists(song + "/.tamsel/config.json"));
}

}  // namespace
}  // namespace tamsel
