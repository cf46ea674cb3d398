// POST /checkpoint as the window sends it, for folders inside a project: the save's reply tells
// what it left out, a folder of a project is never started as a project of its own by accident,
// and a DAW project's own folder (the one the plug-in sits in) still starts its history.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>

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
  // The folder as a query value: blanks, brackets and the like percent-encoded.
  static std::string encoded(const std::string& folder) {
    std::string out;
    for (unsigned char c : folder) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
        out += static_cast<char>(c);
      } else {
        const char* hex = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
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

// The window's reads and saves follow the command line's rule: a folder of a project is refused
// naming it, as is a folder that is no project (with the command line's sentences), and nothing
// is made in either.
TEST_F(CheckpointRouteTest, ReadsAndSavesRefuseWhatTheCommandLineRefuses) {
  writeFile(project_ + "/Backup/Song [2026-05-11 093000].als", testing_support::SetBuilder().tempo("110").gzip());
  const std::string inside = "\", whose checkpoints already save its files, so no new project was started here. "
                             "Choose \"" + project_ + "\" as the project folder to save it.";
  const std::string home = (dir_ / "HOME").string();
  struct Case {
    std::string folder;
    std::string says;
  };
  const Case cases[] = {
      {project_ + "/Samples", project_ + "/Samples is inside the Pelmo project \"" + project_ + inside},
      {project_ + "/Samples/Recorded", "/Samples/Recorded is inside the Pelmo project \"" + project_ + inside},
      {project_ + "/Backup", project_ + "/Backup is inside the Pelmo project \"" + project_ + inside},
      {project_ + "/.tamsel", project_ + "/.tamsel is inside the store of the Pelmo project \"" + project_ + "\""},
      {home, home + " is the home folder, not a project folder"},
      {"/etc", "/etc is a system folder; choose a folder of your own"},
      {"/usr/share", "/usr/share is a system folder"},
      {"/tmp", "/tmp is a folder every user of this computer can write to"},
      {(dir_ / "missing").string(), (dir_ / "missing").string() + " does not exist"},
      {project_ + "/Song.als", project_ + "/Song.als is not a directory"},
  };
  auto stores = [&] {
    std::set<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".tamsel" || it->path().filename() == "pelmo") found.insert(it->path());
    }
    return found;
  };
  const std::set<fs::path> before = stores();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string query = "?projectRoot=" + encoded(c.folder);
    for (const auto& reply : {get("/status" + query), get("/history" + query),
                              get("/history" + query + "&summary=true"), get("/ideas" + query), save(c.folder, "x")}) {
      EXPECT_EQ(reply.status, 400) << reply.body;
      base::json::Value body = json(reply);
      const std::string error = body.contains("error") ? body["error"].get<std::string>() : reply.body;
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_EQ(error.find("stat "), std::string::npos) << error;
    }
  }
  EXPECT_EQ(stores(), before);
  // The project itself answers.
  const std::string query = "?projectRoot=" + encoded(project_);
  for (const auto& reply : {get("/status" + query), get("/history" + query), get("/ideas" + query)}) {
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
}

// The window's folder is the folder of the set its plug-in sits in: a DAW project kept inside a
// bigger Pelmo project (an album's) is a new project of its own, and its first save starts its
// history.
TEST_F(CheckpointRouteTest, ADAWProjectFolderInsideAProjectStartsItsHistory) {
  const std::string song = project_ + "/Stems/Bounce Project";
  writeFile(song + "/Bounce.als", testing_support::SetBuilder().tempo("128").gzip());
  auto status = get("/status?projectRoot=" + encoded(song));
  EXPECT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.body.find("latestId"), std::string::npos) << status.body;
  auto reply = save(song, "bounce");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(fs::exists(song + "/.tamsel/config.json"));
}

}  // namespace
}  // namespace tamsel
