// Path fields are judged exactly as the routes use them, through a running helper whose working
// folder is an empty folder of the test: a blank folder or one led by white space never names the
// helper's own working folder, on any route, and a refused request writes nothing anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "internal/base/json_writer.h"
#include "internal/store/checkpoint.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/working_folder.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing_support::httpRequestText;
using testing_support::writeFile;

// Every file and folder below root, with its size for files: what "nothing written" compares.
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> entries;
  // A missing root gives an empty list where the recursive iterator would throw, so a folder that
  // is absent and one that is empty compare as equal.
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(entry.path(), root).string();
    // Folders are listed by name alone and files by name and size: a kick.wav holding "RIFFkick"
    // ends its line with " 8". Contents are not compared.
    if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
    entries.push_back(line);
  }
  // Directory iteration has no fixed order, so two listings of the same tree can be compared with
  // == only once they are sorted.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Starts the helper inside an empty working folder, next to a project that already has one
// checkpoint, so a request in these tests can only fail over the field under test and not for want
// of a history.
class PathFieldTest : public HelperFixture {
 protected:
  void SetUp() override {
    // The helper's working folder: where a path taken as relative would land.
    workingFolder_ = dir_ / "helper working folder";
    // Left empty on purpose: any entry found here later came from a path that was resolved against
    // the working folder.
    fs::create_directories(workingFolder_);
    inWorkingFolder_ = std::make_unique<testing_support::ScopedWorkingFolder>(workingFolder_);
    project_ = (dir_ / "Song Project").string();
    writeFile(project_ + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
    writeFile(project_ + "/Samples/kick.wav", "RIFFkick");
    // Saved straight through the store, before the helper runs, so that "latest" names a real
    // checkpoint in the restore requests.
    auto saved = store::SaveCheckpointWithAuthor(project_, "first", "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    // Comes last, so the helper runs with the working folder already changed and the project
    // already on disk.
    start();
  }
  void TearDown() override {
    // The reverse of SetUp: the helper stops before the working folder is given up, so it never
    // serves a request from another one.
    stop();
    inWorkingFolder_.reset();
  }

  // Writes the fields in the order given, all as strings. Going through the writer keeps a leading
  // tab or line feed valid JSON, so the white space reaches the route as part of the value.
  static std::string json(std::initializer_list<std::pair<const char*, std::string>> fields) {
    base::json::Writer w;
    w.beginObject();
    for (const auto& [key, value] : fields) base::json::field(w, key, value);
    w.endObject();
    return w.take();
  }
  // The whole reply body, final newline included. The message is given unescaped and the writer
  // escapes it: the two blanks quoted in a message arrive as \"  \". For the tab case the message
  // itself holds a backslash and a t, so the body carries two backslashes before the t.
  static std::string errorBody(const std::string& message) {
    base::json::Writer w;
    w.beginObject();
    base::json::field(w, "error", message);
    w.endObject();
    return w.take() + "\n";
  }

  fs::path workingFolder_;
  // Held by pointer so that the change of folder can begin in SetUp and end in TearDown, not with
  // the fixture's own lifetime.
  std::unique_ptr<testing_support::ScopedWorkingFolder> inWorkingFolder_;
  std::string project_;
};

TEST_F(PathFieldTest, BlankOrSpaceLedPathsAreRefusedAndNothingIsWritten) {
  const std::string fresh = (dir_ / "Restored").string();  // where a restore would go
  const std::string escapedProject = "Song%20Project";
  // Joining with "" leaves a separator at the end, so the escaped name can be appended as text.
  // Only the project's own space is escaped, which relies on the test folder's path needing no
  // escapes. Decoded, this is project_ again.
  const std::string projectQuery = (dir_ / "").string() + escapedProject;
  struct Case {
    std::string method, target, body, error;
  };
  // A required field of nothing but white space is reported as missing, while one with a path
  // after the white space is quoted back as not absolute. Optional fields have no "is required"
  // answer, so a blank root for /detect-project is quoted too. In the first /ableton/open-project
  // case the empty currentProjectRoot passes, and the blank target is what gets refused.
  const Case cases[] = {
      {"POST", "/restore", json({{"projectRoot", project_}, {"checkpointId", "latest"}, {"destination", "  "}}),
       "destination is required"},
      {"POST", "/restore", json({{"projectRoot", project_}, {"checkpointId", "latest"}, {"destination", " " + fresh}}),
       "destination must be an absolute path, not \" " + fresh + "\""},
      {"POST", "/restore", json({{"projectRoot", project_}, {"checkpointId", "latest"}, {"destination", "\t" + fresh}}),
       "destination must be an absolute path, not \"\\t" + fresh + "\""},
      {"POST", "/restore", json({{"projectRoot", "\n"}, {"checkpointId", "latest"}, {"destination", fresh}}),
       "projectRoot is required"},
      {"POST", "/checkpoint", json({{"projectRoot", " " + project_}, {"message", "x"}}),
       "projectRoot must be an absolute path, not \" " + project_ + "\""},
      {"POST", "/checkpoint", json({{"projectRoot", "   "}, {"message", "x"}}), "projectRoot is required"},
      {"POST", "/ideas/create", json({{"projectRoot", project_}, {"name", "Hook"}, {"destination", " " + fresh}}),
       "destination must be an absolute path, not \" " + fresh + "\""},
      // The idea's folder may be left out, but blanks name no folder.
      {"POST", "/ideas/create", json({{"projectRoot", project_}, {"name", "Hook"}, {"destination", "  "}}),
       "destination must be an absolute path, not \"  \""},
      {"POST", "/ideas/create", json({{"projectRoot", " "}, {"name", "Hook"}}), "projectRoot is required"},
      {"POST", "/ideas/switch", json({{"projectRoot", "  "}, {"idea", "main"}}), "projectRoot is required"},
      {"GET", "/status?projectRoot=%20%20", "", "projectRoot is required"},
      {"GET", "/status?projectRoot=%20" + projectQuery, "", "projectRoot must be an absolute path, not \" " + project_ + "\""},
      {"GET", "/history?projectRoot=%09", "", "projectRoot is required"},
      {"GET", "/ideas?projectRoot=%20", "", "projectRoot is required"},
      {"GET", "/detect-project?root=relative/dir", "", "root must be an absolute path, not \"relative/dir\""},
      {"GET", "/detect-project?root=%20", "", "root must be an absolute path, not \" \""},
      {"GET", "/cloud/status?projectRoot=%20", "", "projectRoot is required"},
      {"POST", "/cloud/sync", json({{"projectRoot", "  "}}), "projectRoot is required"},
      {"POST", "/cloud/sync/cancel", json({{"projectRoot", " "}}), "projectRoot is required"},
      {"POST", "/cloud/pull", json({{"projectRoot", " "}}), "projectRoot is required"},
      {"POST", "/cloud/pull", json({{"projectRoot", project_}, {"destination", " " + fresh}}),
       "destination must be an absolute path, not \" " + fresh + "\""},
      {"POST", "/cloud/publish-alternate", json({{"projectRoot", " "}, {"name", "Alt"}}), "projectRoot is required"},
      {"POST", "/cloud/projects/link", json({{"projectRoot", " "}, {"projectId", "p1"}}), "projectRoot is required"},
      {"POST", "/cloud/projects/open", json({{"projectId", "p1"}, {"parentFolder", " "}}), "parentFolder is required"},
      {"POST", "/ableton/open-project", json({{"currentProjectRoot", ""}, {"targetProjectRoot", " "}}),
       "targetProjectRoot is required"},
      {"POST", "/ableton/open-project", json({{"currentProjectRoot", " /a"}, {"targetProjectRoot", project_}}),
       "currentProjectRoot must be an absolute path, not \" /a\""},
  };
  // Both listings are taken after the helper has started, so whatever it wrote while starting
  // counts as already there. They are not renewed between cases: the first case to fail on them is
  // the one that wrote.
  const std::vector<std::string> projectBefore = treeOf(project_);
  const std::vector<std::string> homeBefore = treeOf(dir_ / "HOME");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    // GET and POST cases share this loop, so the request text is built from the table's method and
    // target.
    auto reply = exchange(httpRequestText(c.method, c.target, headers({}, c.method == "POST"), c.body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, errorBody(c.error));
    // A path such as " /a" does not begin with a slash and is therefore relative: used as it
    // stands, it would create a folder named " " here.
    EXPECT_EQ(treeOf(workingFolder_), std::vector<std::string>{});
    // Catches the opposite mistake, a route that strips the leading white space and then goes
    // ahead with the path that remains.
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(treeOf(project_), projectBefore);
    EXPECT_EQ(treeOf(dir_ / "HOME"), homeBefore);
  }
}

// The window's own requests name absolute folders and leave optional ones empty: they still work.
TEST_F(PathFieldTest, TheWindowsRequestsStillWork) {
  auto status = get("/status?projectRoot=" + (dir_ / "").string() + "Song%20Project");
  EXPECT_EQ(status.status, 200) << status.body;
  // The first checkpoint lacks this file, so finding it in the restored folder shows that "latest"
  // meant the checkpoint saved through the route just below.
  writeFile(project_ + "/Samples/snare.wav", "RIFFsnare");
  auto saved = post("/checkpoint", json({{"projectRoot", project_}, {"message", "snare"}}));
  EXPECT_EQ(saved.status, 200) << saved.body;
  auto restored = post("/restore", json({{"projectRoot", project_}, {"checkpointId", "latest"},
                                         {"destination", (dir_ / "Restored").string()}}));
  EXPECT_EQ(restored.status, 200) << restored.body;
  EXPECT_TRUE(fs::exists(dir_ / "Restored" / "Samples" / "snare.wav"));
  // An empty destination counts as left out, unlike the blanks refused above: the idea's folder is
  // then made beside the project, "Song Project" and "Hook" giving "Song - Hook Project".
  auto idea = post("/ideas/create", json({{"projectRoot", project_}, {"name", "Hook"}, {"destination", ""}}));
  EXPECT_EQ(idea.status, 200) << idea.body;
  EXPECT_TRUE(fs::exists(dir_ / "Song - Hook Project" / "Song.als"));
  auto detected = get("/detect-project?root=" + (dir_ / "").string() + "Song%20Project");
  EXPECT_EQ(detected.status, 200) << detected.body;
  EXPECT_NE(detected.body.find("\"projectRoot\":\"" + project_ + "\""), std::string::npos) << detected.body;
  // Without a root the window asks after a handoff; an empty root is searched and found wanting.
  EXPECT_EQ(get("/detect-project").status, 404);
  // 404 here against 400 for a root of "%20": an empty root is a search without a result, a blank
  // one is a malformed path.
  EXPECT_EQ(get("/detect-project?root=").status, 404);
  EXPECT_EQ(treeOf(workingFolder_), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamsel
