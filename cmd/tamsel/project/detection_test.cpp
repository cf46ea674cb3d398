/*
 * Checks how project folders are recognised, ranked and searched, using real files laid out below
 * a temporary root. The tests build a tree with make, setting modification times where the newest
 * document matters, then go through detect or call the inspection and default-document functions
 * directly. Trees grow and shrink within a test, so later expectations rest on what the earlier
 * steps left behind.
 */
#include "cmd/tamsel/project/detection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

class DetectionTest : public ::testing::Test {
 protected:
  // A file (or folder when the name ends in "/") below the temporary root, with a modification
  // time in seconds when given.
  std::string make(const std::string& rel, int64_t mtime = 0) {
    fs::path p = dir_.path() / rel;
    if (rel.ends_with("/")) {
      fs::create_directories(p);
    } else {
      fs::create_directories(p.parent_path());
      testing_support::writeFile(p, "x");
    }
    // Zero keeps the time of writing, so tests that compare ages must pass a time for the files
    // involved.
    if (mtime) {
      timeval times[2] = {{mtime, 0}, {mtime, 0}};
      ::utimes(p.c_str(), times);
    }
    return (dir_.path() / rel).lexically_normal().string();
  }
  std::string root() const { return dir_.path().string(); }
  // Each call overwrites found_, so a test reads it before detecting again.
  detectedProject detect(std::vector<std::string> roots) {
    detectedProject p;
    found_ = detectAbletonProject(roots, p);
    return p;
  }

  testing_support::TempDir dir_;
  bool found_ = false;
};

TEST_F(DetectionTest, ConfidenceAndSourceByIndicators) {
  struct Case {
    std::vector<std::string> files;
    std::string daw, source;
    double confidence;
    int64_t score;
  };
  // EXPECT_EQ compares the doubles exactly, hence 0.7000000000000001: adding the same parts in
  // another order could change the last digit and fail the case. A set alone scores 50, the info
  // folder alone 100, both together 150; Samples lifts the confidence from 0.70 to 0.74 but leaves
  // the score at 50. In the last case the .flp decides the DAW although a set lies beside it.
  const Case cases[] = {
      {{"Ableton Project Info/", "Song.als", "Samples/", "Backup/"}, "ableton", "ableton-project-info", 0.93, 150},
      {{"Song.als"}, "ableton", "live-set-folder", 0.7000000000000001, 50},
      {{"Song.als", "Samples/"}, "ableton", "live-set-folder", 0.7400000000000001, 50},
      {{"Ableton Project Info/"}, "ableton", "ableton-project-info", 0.72, 100},
      {{"Beat.flp", "Song.als", "backup/", "Samples/"}, "fl-studio", "fl-studio-project", 0.78, 111},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string folder = "case" + std::to_string(n++) + "/";
    for (const std::string& f : c.files) make(folder + f);
    detectedProject p;
    ASSERT_TRUE(inspectSupportedProjectRoot(root() + "/" + folder.substr(0, folder.size() - 1), p)) << folder;
    EXPECT_EQ(p.DAW, c.daw) << folder;
    EXPECT_EQ(p.Source, c.source) << folder;
    EXPECT_EQ(p.Confidence, c.confidence) << folder;
    EXPECT_EQ(p.score, c.score) << folder;
  }
}

TEST_F(DetectionTest, DepthSixIsFoundSevenIsNot) {
  make("a/b/c/d/e/f/Song.als");
  EXPECT_EQ(detect({root()}).ProjectRoot, root() + "/a/b/c/d/e/f");
  EXPECT_TRUE(found_);
  // The first tree, six levels deep, must be gone before the second check, or it would still be
  // found. The new path a/x/b/c/d/e/f is seven levels down, one past the limit.
  fs::rename(dir_.path() / "a", dir_.path() / "x");
  make("a/x/b/c/d/e/f/Song.als");
  fs::remove_all(dir_.path() / "x");
  detect({root()});
  EXPECT_FALSE(found_);
}

TEST_F(DetectionTest, LibrariesSamplesAndSkippedFolders) {
  make("User Library/Song.als");
  make("Samples Only/Samples/deep/Song.als");
  make("node_modules/p/Song.als");
  make(".hidden/Song.als");
  EXPECT_EQ(detect({root()}).ProjectRoot, root() + "/Samples Only/Samples/deep")
      << "a set below Samples makes no project of the folder, but the search goes on into it";
  fs::remove_all(dir_.path() / "Samples Only");
  detect({root()});
  EXPECT_FALSE(found_);
  make("User Library/Inner/Song.als");
  EXPECT_EQ(detect({root()}).ProjectRoot, root() + "/User Library/Inner") << "the search enters a library folder";
}

TEST_F(DetectionTest, RankingRootsAndLinks) {
  make("old/Song.als", 1000);
  make("new/Song.als", 2000);
  make("info/Ableton Project Info/");
  EXPECT_EQ(detect({root()}).ProjectRoot, root() + "/info") << "the higher score wins";
  fs::remove_all(dir_.path() / "info");
  EXPECT_EQ(detect({root()}).ProjectRoot, root() + "/new") << "then the newer set";
  // Both sets now carry the time 1000, so only the path is left to decide, and "new" sorts before
  // "old". The roots overlap and one is empty, which must not change the result.
  make("new/Song.als", 1000);
  EXPECT_EQ(detect({root(), root() + "/old", ""}).ProjectRoot, root() + "/new") << "then the smaller path";
  detect({""});
  EXPECT_FALSE(found_);
  fs::create_directory_symlink(dir_.path() / "old", dir_.path() / "link");
  detect({root() + "/link"});
  EXPECT_FALSE(found_) << "a linked root is not entered";
  // A list holding one empty root still counts as roots given; only an empty list asks the user to
  // choose a folder.
  EXPECT_EQ(noDetectedProjectError({""}).message(), "no supported DAW project folder found");
  EXPECT_EQ(noDetectedProjectError({}).message(), "choose a supported DAW project folder");
}

TEST_F(DetectionTest, DefaultDocuments) {
  make("p/Sub/Newer.als", 3000);
  // The top-level set wins although it is the oldest of the three: 1000 against 3000 in Sub and
  // 5000 in Backup.
  make("p/Top.als", 1000);
  make("p/Backup/Newest.als", 5000);
  EXPECT_EQ(*defaultAbletonSetPath(root() + "/p"), root() + "/p/Top.als");
  fs::remove(dir_.path() / "p/Top.als");
  EXPECT_EQ(*defaultAbletonSetPath(root() + "/p"), root() + "/p/Sub/Newer.als") << "never a backup";
  make("e/");
  EXPECT_EQ(defaultAbletonSetPath(root() + "/e").error().message(), "no Ableton Live Set found in " + root() + "/e");
  // Deep.flp is the newest at 9000, yet B.flp at 2000 is expected: for FL Studio, a document at
  // the top level goes before one in a subfolder.
  make("fl/Sub/Deep.flp", 9000);
  make("fl/A.flp", 1000);
  make("fl/B.flp", 2000);
  EXPECT_EQ(*defaultProjectDocumentPathForDAW(root() + "/fl", "fl-studio"), root() + "/fl/B.flp");
  EXPECT_EQ(newestProjectDocumentPath(root() + "/e", ".flp").error().message(),
            "no FL Studio project document found in " + root() + "/e");
}

// Below the top level the search for a set stops after a bounded number of entries.
TEST_F(DetectionTest, DefaultSetSearchIsBounded) {
  make("big/Ableton Project Info/");
  // Samples alone holds 20 files, twice the limit of 10 used below, while the default limit leaves
  // room to reach Deep.als.
  for (int i = 0; i < 20; ++i) make("big/Samples/s" + std::to_string(i) + ".wav");
  make("big/Sets/Deep.als", 1000);
  EXPECT_EQ(*defaultAbletonSetPath(root() + "/big"), root() + "/big/Sets/Deep.als");
  auto bounded = defaultAbletonSetPath(root() + "/big", 10);
  ASSERT_FALSE(bounded.ok());
  EXPECT_EQ(bounded.error().message(),
            "no Ableton Live Set found in " + root() + "/big within its first 10 files; name the set to open");
  make("big/Top.als", 500);
  EXPECT_EQ(*defaultAbletonSetPath(root() + "/big", 10), root() + "/big/Top.als") << "a top-level set needs no search";
}

}  // namespace
}  // namespace tamsel
