/*
 * Drives GET /detect-project through a running helper, using a project folder made in the
 * fixture's directory. The handoff file is the state shared between the tests' writes, the route
 * and the direct calls of the handoff functions. One test covers searching given roots, one walks
 * a single handoff path through fresh, misplaced, stale and undecodable contents, and one lets
 * threads read while the file is rewritten. The steps of the second test build on each other,
 * since a stale file is removed by the request that meets it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "cmd/tamsel/project/handoff.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DetectProjectRouteTest : public HelperFixture {
 protected:
  DetectProjectRouteTest() {
    start();
    fs::create_directories(project_ / "Ableton Project Info");
    testing_support::writeFile(project_ / "Song.als", "x");
  }
  void writeHandoff(std::chrono::seconds age, std::string set = "") {
    // The creation time is set back by the age and no deadline is given, so the ten-minute limit
    // decides: 599s is still fresh, 601s is stale.
    abletonProjectHandoff h{"/old/place", project_.string(), std::move(set), "", base::formatRFC3339Nano(base::systemClock().now() - age)};
    ASSERT_FALSE(writeAbletonProjectHandoff(h));
  }
  fs::path project_ = dir_.path() / "Projects" / "Tune Project";
};

TEST_F(DetectProjectRouteTest, SearchesTheGivenRoots) {
  auto reply = get("/detect-project?root=" + (dir_.path() / "Projects").string());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"projectRoot":")" + project_.string() +
                            R"(","name":"Tune Project","daw":"ableton","source":"ableton-project-info","confidence":0.87})" "\n");
  // One empty root still counts as a given root, so this gets the search's refusal and not the one
  // that asks for a folder.
  auto none = get("/detect-project?root=");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "{\"error\":\"no supported DAW project folder found\"}\n");
}

TEST_F(DetectProjectRouteTest, AnswersFromAFreshHandoffOnly) {
  // No handoff has been written yet, so this must come before the first writeHandoff.
  EXPECT_EQ(get("/detect-project").body, "{\"error\":\"choose a supported DAW project folder\"}\n");
  writeHandoff(599s, (project_ / "Song.als").string());
  auto fresh = get("/detect-project");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_NE(fresh.body.find(R"("source":"ableton-open-handoff","confidence":0.99)"), std::string::npos) << fresh.body;
  // The handoff was written with "/old/place"; the trailing slash here shows that the comparison
  // ignores it. A folder the handoff does not name comes back unchanged.
  EXPECT_EQ(resolveProjectRootForIdeas("/old/place/"), project_.string());
  EXPECT_EQ(resolveProjectRootForIdeas("/elsewhere"), "/elsewhere");

  // This handoff is fresh but its document is outside the target, so it is refused without being
  // removed: removal is for stale files.
  writeHandoff(0s, (dir_.path() / "outside.als").string());
  EXPECT_EQ(get("/detect-project").status, 404) << "a document outside the target is not answered";
  EXPECT_TRUE(fs::exists(defaultAbletonProjectHandoffPath()));

  writeHandoff(601s);
  EXPECT_EQ(get("/detect-project").status, 404);
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath())) << "a stale handoff is removed";
  EXPECT_EQ(resolveProjectRootForIdeas("/old/place"), "/old/place");

  // Writers replace the file whole: one that does not decode, or names no target, never will.
  for (const char* stale : {"{\"targetProjectRoot\": ", "[]", "{\"targetProjectRoot\": \"  \"}"}) {
    testing_support::writeFile(defaultAbletonProjectHandoffPath(), stale);
    EXPECT_EQ(get("/detect-project").status, 404);
    EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath())) << "an undecodable handoff is stale: " << stale;
  }
  // A pipe in its place is neither read to the end nor removed.
  ASSERT_EQ(mkfifo(defaultAbletonProjectHandoffPath().c_str(), 0600), 0);
  EXPECT_EQ(get("/detect-project").status, 404);
  EXPECT_TRUE(fs::exists(defaultAbletonProjectHandoffPath()));
  fs::remove(defaultAbletonProjectHandoffPath());
  // A creation time that cannot be parsed counts as expired, so such a handoff cannot stay valid
  // for ever.
  abletonProjectHandoff bad{"", "x", "", "", "not a time"};
  EXPECT_TRUE(handoffExpired(bad, base::systemClock().now()));
}

// Readers polling while the handoff is rewritten never see it missing or broken.
TEST_F(DetectProjectRouteTest, HandoffRewritesAreNeverLostByReaders) {
  // The file must exist before the readers start, or their first reads would count as misses.
  writeHandoff(0s);
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        abletonProjectHandoff h;
        if (!readAbletonProjectHandoff(h)) ++misses;
        detectedProject p;
        // Detection removes a file it takes for stale. A reader that saw half a write would
        // therefore delete the handoff, which the last check of this test would also show.
        if (!detectAbletonProjectHandoff(p)) ++misses;
      }
    });
  }
  for (int i = 0; i < 30; ++i) writeHandoff(0s);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_TRUE(fs::exists(defaultAbletonProjectHandoffPath()));
}

}  // namespace
}  // namespace tamsel
