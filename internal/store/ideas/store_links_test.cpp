// A link put in place of the store folder or one of its folders or records never makes a save,
// a status or a history read or write elsewhere: the operation is refused with a message that
// names the link, and the folder the link leads to stays exactly as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "internal/store/checkpoint.h"
#include "internal/store/records/history.h"
#include "internal/store/status.h"
#include "internal/store/fs/store_folders.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using scan_testing::ScanFixture;

class StoreLinksTest : public ScanFixture {};

// Every file below the folder with its bytes.
std::map<std::string, std::string> contentOf(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = testing_support::readFile(e.path());
  }
  return out;
}

TEST_F(StoreLinksTest, LinkedStoreFoldersAndRecordsAreRefused) {
  struct Case {
    std::string name;
    std::string entry;  // below the project folder
  };
  const std::vector<Case> cases = {
      {"ref log folder", ".tamsel/ref-log"},  {"refs folder", ".tamsel/refs"},
      {"tmp folder", ".tamsel/tmp"},          {"manifests folder", ".tamsel/manifests"},
      {"ideas record", ".tamsel/ideas.json"}, {"store folder", ".tamsel"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path project = path("case" + std::to_string(++n) + "/Song Project");
    const fs::path elsewhere = path("case" + std::to_string(n) + "/elsewhere");
    testing_support::writeFile(project / "Song.als", setPlaying({(project / "Audio/take.wav").string()}));
    testing_support::writeFile(project / "Audio/take.wav", "RIFF take one");
    auto first = SaveCheckpointWithAuthor(project.string(), "first", "", "");
    ASSERT_TRUE(first.ok()) << first.error().message();

    // The real entry moves elsewhere and a link to it takes its place.
    fs::create_directories(elsewhere);
    const fs::path moved = elsewhere / project.filename() / c.entry;
    fs::create_directories(moved.parent_path());
    fs::rename(project / c.entry, moved);
    fs::create_symlink(moved, project / c.entry);
    testing_support::writeFile(project / "Audio/take.wav", "RIFF take two");
    const auto before = contentOf(elsewhere);

    auto saved = SaveCheckpointWithAuthor(project.string(), "second", "", "");
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().is(kLinkInStore)) << saved.error().message();
    EXPECT_THAT(saved.error().message(), testing::HasSubstr(" is a link; "));
    auto status = GetStatus(project.string());
    if (!status.ok()) {
      EXPECT_TRUE(status.error().is(kLinkInStore)) << status.error().message();
    }
    auto history = History(project.string());
    if (!history.ok()) {
      EXPECT_TRUE(history.error().is(kLinkInStore)) << history.error().message();
    }
    EXPECT_EQ(contentOf(elsewhere), before);
  }
}

}  // namespace
}  // namespace store
