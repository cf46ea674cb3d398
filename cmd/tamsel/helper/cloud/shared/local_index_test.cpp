// The per-user cloud files: remembering folders, concurrent writers, damaged files, the pending
// link, and the identity rule.
#include "cmd/tamsel/helper/cloud/shared/local_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/base/json_writer.h"
#include "internal/store/init.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary home and settings folder, with helpers that make project folders,
// links and index files inside it. Functions returning base::Error convert to true on failure, so
// EXPECT_FALSE around such a call means that it succeeded.
class CloudLocalIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are replaced before a test asks for a default path, so the support folder is
    // looked up inside the temporary directory and not in the real home.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  std::string folder(const std::string& name, const store::CloudRemote* link = nullptr) {
    const std::string path = (dir_ / "projects" / name).string();
    fs::create_directories(path);
    // Without a link the folder exists but belongs to no cloud project, which is the case
    // cloudLocalProjectRecordIsUsable must refuse.
    if (link != nullptr) {
      EXPECT_FALSE(store::SaveCloudRemote(path, *link));
    }
    return path;
  }
  static store::CloudRemote remote(const std::string& id, const std::string& slug = "song") {
    store::CloudRemote r;
    r.ProjectID = id;
    r.OwnerUsername = "ada";
    r.ProjectSlug = slug;
    // Holds the three characters that fileText escapes, so a test can look for the escapes in the
    // stored text.
    r.ProjectName = "Song <1> & more";
    return r;
  }
  std::string indexText() { return testing_support::readFile(defaultCloudLocalProjectIndexPath()); }
  // An index as another session of the helper left it, with the times it recorded.
  static void writeIndex(const cloudLocalProjectIndex& index) {
    // Written directly, because rememberCloudLocalProject stamps the current time and could not
    // produce the chosen dates.
    base::Result<std::string> text = base::json::marshal(index, base::json::Style::Indented);
    ASSERT_TRUE(text.ok());
    fs::create_directories(fs::path(defaultCloudLocalProjectIndexPath()).parent_path());
    testing_support::writeFile(defaultCloudLocalProjectIndexPath(), *text + "\n");
  }

  testing_support::TempDir dir_;
};

TEST_F(CloudLocalIndexTest, OneRecordPerFolderAndPerProject) {
  const std::string a = folder("A"), b = folder("B");
  ASSERT_FALSE(rememberCloudLocalProject(a, remote("p1")));
  ASSERT_FALSE(rememberCloudLocalProject(a, remote("p2")));  // same folder: replaced
  ASSERT_FALSE(rememberCloudLocalProject(b, remote("p2")));  // same project: replaced
  auto index = loadCloudLocalProjectIndex();
  ASSERT_TRUE(index.ok());
  // The single entry went from A with p1 to A with p2, and then to B with p2.
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries[0].projectId, "p2");
  EXPECT_EQ(index->entries[0].localProjectRoot, b);
  const std::string text = indexText();
  // A find from the back that may only start at 0 is a test of the prefix; it pins the indentation
  // and the order of the keys.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"entries\": [\n", 0), 0u) << text;
  EXPECT_NE(text.find("Song \\u003c1\\u003e \\u0026 more"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(CloudLocalIndexTest, RememberRulesAndForget) {
  const std::string a = folder("A");
  store::CloudRemote anonymous;
  anonymous.OwnerUsername = "ada";
  EXPECT_FALSE(rememberCloudLocalProject(a, anonymous));
  EXPECT_FALSE(fs::exists(defaultCloudLocalProjectIndexPath())) << "a link without id or slug names nothing";
  // Here an error is expected: the folder does not exist, so its status cannot be read.
  EXPECT_TRUE(rememberCloudLocalProject((dir_ / "missing").string(), remote("p1")));
  testing_support::writeFile((dir_ / "file").string(), "x");
  base::Error notDir = rememberCloudLocalProject((dir_ / "file").string(), remote("p1"));
  EXPECT_EQ(notDir.message(), (dir_ / "file").string() + " is not a directory");

  ASSERT_FALSE(rememberCloudLocalProject(a, remote("p1")));
  // The inode tells whether the file was written. A save puts a new file in place by renaming it,
  // so an unchanged number means that no save took place.
  struct stat before {};
  ::stat(defaultCloudLocalProjectIndexPath().c_str(), &before);
  EXPECT_FALSE(forgetCloudLocalProject(folder("B")));
  struct stat after {};
  ::stat(defaultCloudLocalProjectIndexPath().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "forgetting an unknown folder writes nothing";
  // The added slash shows that folders are matched as paths and not letter by letter.
  EXPECT_FALSE(forgetCloudLocalProject(a + "/"));
  EXPECT_TRUE(loadCloudLocalProjectIndex()->entries.empty());
}

TEST_F(CloudLocalIndexTest, ALaterStoredOpeningTimeSurvivesAClockSetBack) {
  const std::string a = folder("A");
  cloudLocalProjectIndex index;
  // The stored opening time lies far ahead of the present and the update time far behind it.
  // Remembering the folder again must keep the first and replace the second.
  index.entries.push_back({"p1", "ada", "song", "", "", "", "", a, "2999-01-01T00:00:00Z", "2000-01-01T00:00:00Z"});
  writeIndex(index);
  ASSERT_FALSE(rememberCloudLocalProject(a, remote("p1")));
  auto read = loadCloudLocalProjectIndex();
  EXPECT_EQ(read->entries[0].lastOpenedAt, "2999-01-01T00:00:00Z");
  EXPECT_NE(read->entries[0].updatedAt, "2000-01-01T00:00:00Z");
}

// Each of the 8 threads remembers its own folder and project 10 times, so the right result is 8
// entries. If load and save were not under one lock, a thread could save an index loaded before
// another thread's entry was added.
TEST_F(CloudLocalIndexTest, ConcurrentWritersLoseNoRecord) {
  constexpr int kWriters = 8;
  std::vector<std::string> folders;
  for (int i = 0; i < kWriters; ++i) folders.push_back(folder("F" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // The index i is copied because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        EXPECT_FALSE(rememberCloudLocalProject(folders[i], remote("p" + std::to_string(i))));
        // True in rounds 0, 3, 6 and 9, so writes of the second file mix with those of the index.
        if (round % 3 == 0) {
          EXPECT_FALSE(savePendingCloudRemote(remote("pending"), "token"));
        }
        EXPECT_TRUE(loadCloudLocalProjectIndex().ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto index = loadCloudLocalProjectIndex();
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->entries.size(), static_cast<size_t>(kWriters));
  // Only the two finished files may remain. A leftover temporary file, or one moved aside as
  // damaged, would show that a write was cut short or read half done.
  for (const auto& entry : fs::directory_iterator(fs::path(defaultCloudLocalProjectIndexPath()).parent_path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "cloud-local-projects.json" || name == "pending-cloud-remote.json") << "left behind: " << name;
  }
}

TEST_F(CloudLocalIndexTest, AnUnchangedIndexIsNotRewritten) {
  // A folder remembered again within the second it was remembered in changes nothing, and the
  // file stays as it was. A pair of calls that straddles a second is tried again.
  const std::string a = folder("A");
  for (int attempt = 0; attempt < 100; ++attempt) {
    ASSERT_FALSE(rememberCloudLocalProject(a, remote("p1")));
    const std::string first = indexText();
    struct stat before {};
    ::stat(defaultCloudLocalProjectIndexPath().c_str(), &before);
    ASSERT_FALSE(rememberCloudLocalProject(a, remote("p1")));
    // Different text means that the clock moved on to another second between the two calls, so
    // this pair proves nothing.
    if (indexText() != first) continue;
    struct stat after {};
    ::stat(defaultCloudLocalProjectIndexPath().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    return;
  }
  FAIL() << "no two calls fell within one second";
}

TEST_F(CloudLocalIndexTest, ADamagedFileIsMovedAsideAndStartedEmpty) {
  for (const std::string& path : {defaultCloudLocalProjectIndexPath(), defaultPendingCloudRemoteLinkPath()}) {
    fs::create_directories(fs::path(path).parent_path());
    // The JSON breaks off inside the list, as a half-written file would.
    testing_support::writeFile(path, "{\"entries\": [");
  }
  auto index = loadCloudLocalProjectIndex();
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_TRUE(index->entries.empty());
  auto pending = loadPendingCloudRemote();
  ASSERT_TRUE(pending.ok());
  EXPECT_FALSE(pending->has_value());
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(defaultCloudLocalProjectIndexPath()).parent_path())) {
    aside += entry.path().filename().string().find(".corrupt-") != std::string::npos;
  }
  // One from each of the two files; loading was enough to move them.
  EXPECT_EQ(aside, 2);
  ASSERT_FALSE(rememberCloudLocalProject(folder("A"), remote("p1")));
  EXPECT_EQ(loadCloudLocalProjectIndex()->entries.size(), 1u);
}

TEST_F(CloudLocalIndexTest, UsableRecordsDecorateTheListAndSuggestAParent) {
  store::CloudRemote p1 = remote("p1");
  const std::string linked = folder("Linked", &p1);
  const std::string unlinked = folder("Unlinked");
  store::CloudRemote other = remote("p9");
  const std::string relinked = folder("Relinked", &other);
  cloudLocalProjectIndex index;
  // The three newest records each fail for another reason: the folder is gone, it has no link, or
  // it is linked to p9. Only the oldest, from 2020, is usable, so choosing by date alone would
  // give the wrong folder. The missing folder also lies outside "projects", so suggesting its
  // parent would be noticed.
  index.entries.push_back({"p1", "", "", "", "", "", "", (dir_ / "gone").string(), "2030-01-01T00:00:00Z", "x"});
  index.entries.push_back({"p1", "", "", "", "", "", "", unlinked, "2029-01-01T00:00:00Z", "x"});
  index.entries.push_back({"p1", "", "", "", "", "", "", relinked, "2028-01-01T00:00:00Z", "x"});
  index.entries.push_back({"p1", "", "", "", "", "", "", linked, "2020-01-01T00:00:00Z", "x"});
  writeIndex(index);

  store::CloudProjectSummary listed{"p1", "ada", "song", "Song", "", "", "", "", {}};
  store::CloudProjectSummary unknown{"p2", "ada", "other", "Other", "", "", "", "", {}};
  store::CloudProjectSummary noID{"", "ada", "song", "Song", "", "", "", "", {}};
  auto decorated = decorateCloudProjectSummaries({listed, unknown, noID});
  EXPECT_EQ(decorated[0].LocalProjectRoot, linked);
  EXPECT_EQ(decorated[1].LocalProjectRoot, "");
  EXPECT_EQ(decorated[2].LocalProjectRoot, "") << "a record with an id never matches a summary without one";
  // The latest existing folder, linked or not, gives the parent.
  EXPECT_EQ(suggestedCloudProjectParent(), (dir_ / "projects").string());
}

TEST_F(CloudLocalIndexTest, PendingLinkRoundTripAndClear) {
  EXPECT_FALSE(loadPendingCloudRemote()->has_value());
  ASSERT_FALSE(savePendingCloudRemote(remote("p1"), "window-1"));
  struct stat st {};
  ASSERT_EQ(::stat(defaultPendingCloudRemoteLinkPath().c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto pending = loadPendingCloudRemote();
  ASSERT_TRUE(pending.ok() && pending->has_value());
  EXPECT_EQ((*pending)->remote.ProjectID, "p1");
  EXPECT_EQ((*pending)->claimToken, "window-1");
  // Compared as text; the two stamps lie 24 hours apart, so the later one also sorts later.
  EXPECT_GT((*pending)->expiresAt, (*pending)->createdAt);
  ASSERT_FALSE(clearPendingCloudRemote());
  EXPECT_FALSE(clearPendingCloudRemote()) << "a missing file is no failure";
  // Saving a link that names nothing succeeds; it is loadPendingCloudRemote that treats it as
  // absent.
  ASSERT_FALSE(savePendingCloudRemote(store::CloudRemote{}, "window-1"));
  EXPECT_FALSE(loadPendingCloudRemote()->has_value()) << "a link naming no project counts as none";
}

TEST(CloudProjectIdentityTest, IdsDecideWhenEitherSideHasOne) {
  // The rows cover, in order: equal ids outweighing different owners and slugs, different ids, an
  // id on one side only, spaces trimmed from owner and slug, a difference in case, and two sides
  // with nothing set.
  struct Case {
    const char* aId;
    const char* aOwner;
    const char* aSlug;
    const char* bId;
    const char* bOwner;
    const char* bSlug;
    bool same;
  } cases[] = {
      {"p1", "ada", "song", " p1 ", "bob", "other", true},
      {"p1", "ada", "song", "p2", "ada", "song", false},
      {"p1", "ada", "song", "", "ada", "song", false},
      {"", "ada", "song", "", " ada", "song ", true},
      {"", "ada", "song", "", "Ada", "song", false},
      {"", "", "", "", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameCloudProjectIdentity(c.aId, c.aOwner, c.aSlug, c.bId, c.bOwner, c.bSlug), c.same)
        << c.aId << "/" << c.aOwner << "/" << c.aSlug << " vs " << c.bId << "/" << c.bOwner << "/" << c.bSlug;
  }
}

// The index is the user's alone: a private folder, a private file, and one planted by another
// user is neither read nor replaced.
TEST_F(CloudLocalIndexTest, IndexIsPrivateAndAPlantedOneIsRefused) {
  ASSERT_FALSE(rememberCloudLocalProject(folder("Song"), remote("p1")));
  const std::string path = defaultCloudLocalProjectIndexPath();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The file still belongs to the user, but others may now write to it, and that alone must be
  // enough to refuse it.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_FALSE(loadCloudLocalProjectIndex().ok());
  // Restores the mode first, so that the next refusal can only come from the change of owner.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Giving a file to another user normally needs root, so the test depends on running with that
  // right. Root could still read the file, which means the refusal comes from the ownership check
  // and not from the system.
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  auto planted = loadCloudLocalProjectIndex();
  ASSERT_FALSE(planted.ok());
  EXPECT_NE(planted.error().message().find("belongs to another user"), std::string::npos) << planted.error().message();
  // Remembering has to load the index first, so the refused read stops it before anything is
  // written.
  EXPECT_TRUE(rememberCloudLocalProject(folder("Other"), remote("p2")));
}

}  // namespace
}  // namespace tamsel
