/*
 * Runs the project search against a fake host whose answers each test sets, over a real temporary
 * folder tree, because folder addresses are looked up on disk. The tests follow the search from
 * the current document through the open documents to the windows, and check where it stops.
 */
#include "plugin/host/HostProjectDetection.h"

#include <gtest/gtest.h>

namespace {

using Document = CorvalenHostDocuments::Document;

std::optional<CorvalenHostDocumentURL> file(const juce::File& f) {
  return CorvalenHostDocumentURL{true, f.getFullPathName()};
}

// By default it has a controller but no current document, so a test that sets only the open
// documents reaches that list directly.
struct FakeHost : CorvalenHostDocuments {
  bool hasDocumentController() const override { return controller; }
  std::optional<Document> currentDocument() const override { return current; }
  std::vector<Document> documents() const override { return open; }
  bool hasApplication() const override { return true; }
  std::vector<std::optional<CorvalenHostDocumentURL>> visibleWindowURLs() const override { return windows; }
  bool controller = true;
  std::optional<Document> current;
  std::vector<Document> open;
  std::vector<std::optional<CorvalenHostDocumentURL>> windows;
};

class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.createDirectory());
    project = root.getChildFile("Song Project");
    // Creating this folder also creates the project folder above it.
    ASSERT_TRUE(project.getChildFile("Backup").createDirectory());
    set = project.getChildFile("Song.als");
    ASSERT_TRUE(set.create());
    // The upper-case ending checks that case is ignored.
    ASSERT_TRUE(project.getChildFile("Backup/Song [2024].ALS").create());
    ASSERT_TRUE(root.getChildFile("Beat.flp").createDirectory());  // a folder named like a project
    ASSERT_TRUE(root.getChildFile("notes.txt").create());
  }
  void TearDown() override { root.deleteRecursively(); }

  // Only picks an unused name; SetUp creates the folder.
  juce::File root = juce::File::createTempFile("detect");
  juce::File project, set;
  FakeHost host;
};

// The other open document would also give a path, so the result shows which one is asked first.
TEST_F(DetectionTest, CurrentDocumentWins) {
  host.current = Document{file(set)};
  host.open = {Document{file(root.getChildFile("Beat.flp"))}};
  EXPECT_EQ(detectHostProjectSet(host).path, set.getFullPathName());
  EXPECT_EQ(detectHostProjectFolderPath(host), project.getFullPathName());
}

TEST_F(DetectionTest, BackupSetsBelongToTheirProject) {
  host.current = Document{file(project.getChildFile("Backup/Song [2024].ALS"))};
  EXPECT_EQ(detectHostProjectFolderPath(host), project.getFullPathName());
}

// The window shows a valid set, which would be found if the search went on.
TEST_F(DetectionTest, UnsavedCurrentDocumentStopsTheSearch) {
  host.current = Document{std::nullopt};
  host.windows = {file(set)};
  const auto answer = detectHostProjectSet(host);
  EXPECT_TRUE(answer.path.isEmpty());
  EXPECT_TRUE(answer.currentDocumentUnsaved);
}

// The backup set lies one level deeper, so Song.als is the only match whatever order the folder is
// listed in.
TEST_F(DetectionTest, FolderAddressesAreSearchedOneLevel) {
  host.current = Document{file(project)};
  EXPECT_EQ(detectHostProjectSet(host).path, set.getFullPathName());
}

// The first two documents lead nowhere: one has no file, the other is a text file. The third is a
// folder, accepted by its name, and comes before the real set.
TEST_F(DetectionTest, FirstOpenDocumentLeadingToASetWins) {
  host.open = {Document{std::nullopt}, Document{file(root.getChildFile("notes.txt"))},
               Document{file(root.getChildFile("Beat.flp"))}, Document{file(set)}};
  EXPECT_EQ(detectHostProjectSet(host).path, root.getChildFile("Beat.flp").getFullPathName());
}

TEST_F(DetectionTest, VisibleWindowsAreTheLastResort) {
  host.open = {Document{file(root.getChildFile("notes.txt"))}};
  // A window without an address and one whose address is no file are skipped, even though the
  // latter's path names the set.
  host.windows = {std::nullopt, CorvalenHostDocumentURL{false, set.getFullPathName()}, file(set)};
  EXPECT_EQ(detectHostProjectSet(host).path, set.getFullPathName());
  // With no project anywhere, the folder path stays empty too.
  host.windows = {file(root.getChildFile("notes.txt"))};
  EXPECT_TRUE(detectHostProjectFolderPath(host).isEmpty());
}

}  // namespace
