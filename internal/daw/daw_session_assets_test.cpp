/*
 * Runs CopySessionAssets against a real folder tree: a test builds a session from a list of
 * assets, copies it into a destination folder and reads the disk back. The fixture supplies the
 * shared starting state, two small sources under src and an empty dest inside a temporary
 * directory, so a test adds only what is special to it. An error counts as true, so ASSERT_FALSE
 * around the call means that the copy succeeded.
 */
#include "internal/daw/session_assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/testing/temp_dir.h"

namespace daw {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class DawSessionAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The permission bits of new files depend on the umask, so it is fixed for the exact 0644 and
    // 0755 checks below. The mask belongs to the whole process, which is why TearDown has to put
    // the old one back.
    oldMask_ = ::umask(022);
    fs::create_directories(dest());
    writeFile(src("kick.wav"), "KICK");
    writeFile(src("snare.wav"), "SNARE");
  }
  void TearDown() override { ::umask(oldMask_); }

  std::string dest() const { return (dir_.path() / "dest").string(); }
  std::string src(const std::string& name) const { return (dir_.path() / "src" / name).string(); }
  static Asset asset(const std::string& path, const std::string& source) { return Asset{path, path, "audio", source}; }
  static Session withAssets(std::vector<Asset> assets) {
    Session s = NewSession("ableton", "");
    s.Assets = std::move(assets);
    return s;
  }

  TempDir dir_;
  mode_t oldMask_ = 0;
};

TEST_F(DawSessionAssets, CopiesInOrderCreatingFolders) {
  // An asset without a path or without a source is passed over and must not fail the call.
  // "./loose//snare.wav" has to be tidied to "loose/snare.wav".
  const Session s = withAssets({asset("Samples/Drums/kick.wav", src("kick.wav")), asset("", src("kick.wav")),
                                asset("skipped.wav", ""), asset("Samples/Drums/kick.wav", src("snare.wav")),
                                asset("./loose//snare.wav", src("snare.wav")),
                                asset("/Users/a/kick.wav", src("kick.wav"))});
  ASSERT_FALSE(CopySessionAssets(dest(), s));
  EXPECT_EQ(readFile(dest() + "/Samples/Drums/kick.wav"), "SNARE");  // the later asset wins
  EXPECT_EQ(readFile(dest() + "/loose/snare.wav"), "SNARE");
  EXPECT_EQ(readFile(dest() + "/Users/a/kick.wav"), "KICK");  // absolute paths land inside the folder
  EXPECT_FALSE(fs::exists(dest() + "/skipped.wav"));
  struct stat st;
  ASSERT_EQ(::stat((dest() + "/Samples/Drums/kick.wav").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dest() + "/Samples/Drums").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(DawSessionAssets, StreamsLargeFiles) {
  // 307,207 bytes do not fill a whole number of power-of-two blocks, so a copy made in such blocks
  // ends with a partial one. The content repeats every 251 bytes, a prime, so a block that is
  // repeated or misplaced would show.
  std::string big(300 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  writeFile(src("big.wav"), big);
  ASSERT_FALSE(CopySessionAssets(dest(), withAssets({asset("big.wav", src("big.wav"))})));
  EXPECT_EQ(readFile(dest() + "/big.wav"), big);
}

TEST_F(DawSessionAssets, MissingSourceStopsAndKeepsEarlierCopies) {
  writeFile(dest() + "/b.wav", "OLD");
  // The failing asset stands between two good ones: a.wav shows that finished copies stay, c.wav
  // that nothing after the failure is tried.
  const Session s = withAssets({asset("a.wav", src("kick.wav")), asset("b.wav", src("missing.wav")),
                                asset("c.wav", src("snare.wav"))});
  const base::Error err = CopySessionAssets(dest(), s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(base::kNotFound));
  EXPECT_EQ(err.message(), "open " + src("missing.wav") + ": no such file or directory");
  EXPECT_EQ(readFile(dest() + "/a.wav"), "KICK");
  EXPECT_EQ(readFile(dest() + "/b.wav"), "OLD");  // not truncated before the source was open
  EXPECT_FALSE(fs::exists(dest() + "/c.wav"));

  EXPECT_TRUE(CopySessionAssets(dest(), withAssets({asset("d.wav", dir_.path().string())})));  // a folder
}

TEST_F(DawSessionAssets, MissingDestinationFoldersAreCreated) {
  // Two levels are missing, so creating just the last folder would not be enough.
  const std::string nowhere = (dir_.path() / "nowhere" / "deeper").string();
  ASSERT_FALSE(CopySessionAssets(nowhere, withAssets({asset("x.wav", src("kick.wav"))})));
  EXPECT_EQ(readFile(nowhere + "/x.wav"), "KICK");
  struct stat st;
  ASSERT_EQ(::stat(nowhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A file in the destination's place is an error, not replaced.
  writeFile(dir_.path() / "plain", "FILE");
  EXPECT_TRUE(CopySessionAssets((dir_.path() / "plain").string(), withAssets({asset("x.wav", src("kick.wav"))})));
  EXPECT_EQ(readFile(dir_.path() / "plain"), "FILE");
}

TEST_F(DawSessionAssets, PathsThatClimbOutAreRefused) {
  // The first three climb above the folder once resolved: in "a/../../escape.wav" the first ".."
  // cancels "a" and the second leaves. The others resolve to a folder and not to a file in it.
  for (const char* path : {"../escape.wav", "a/../../escape.wav", "/../escape.wav", "..", "a/..", ".", "//"}) {
    const base::Error err = CopySessionAssets(dest(), withAssets({asset(path, src("kick.wav"))}));
    ASSERT_TRUE(err) << path;
    EXPECT_THAT(err.message(), ::testing::HasSubstr(std::string("asset \"") + path + "\"")) << path;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.wav"));
  // A path that climbs but stays inside is fine.
  ASSERT_FALSE(CopySessionAssets(dest(), withAssets({asset("a/../inside.wav", src("kick.wav"))})));
  EXPECT_EQ(readFile(dest() + "/inside.wav"), "KICK");
}

TEST_F(DawSessionAssets, SymbolicLinksInsideTheFolderAreNotFollowed) {
  fs::create_directories(dir_.path() / "outside");
  writeFile(dir_.path() / "outside" / "victim.wav", "PRECIOUS");
  fs::create_directory_symlink(dir_.path() / "outside", dest() + "/linkdir");
  fs::create_symlink(dir_.path() / "outside" / "victim.wav", dest() + "/victim.wav");

  // Here the link is a folder on the way to the file, which is refused whether or not the file
  // exists behind it.
  EXPECT_TRUE(CopySessionAssets(dest(), withAssets({asset("linkdir/new.wav", src("kick.wav"))})));
  EXPECT_TRUE(CopySessionAssets(dest(), withAssets({asset("linkdir/victim.wav", src("kick.wav"))})));
  // A link in the file's own place is replaced by the copy, not written through.
  ASSERT_FALSE(CopySessionAssets(dest(), withAssets({asset("victim.wav", src("kick.wav"))})));
  // Reading alone would not tell the cases apart, because a read follows the link and would find
  // "KICK" after a write through it as well.
  EXPECT_FALSE(fs::is_symlink(dest() + "/victim.wav"));
  EXPECT_EQ(readFile(dest() + "/victim.wav"), "KICK");
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / "new.wav"));
  EXPECT_EQ(readFile(dir_.path() / "outside" / "victim.wav"), "PRECIOUS");

  // The same for a hard link to a file outside.
  fs::create_hard_link(dir_.path() / "outside" / "victim.wav", dest() + "/hard.wav");
  // Both names share one file on disk, so writing in place would change the outside file too. It
  // stays whole only if the name is given to a new file.
  ASSERT_FALSE(CopySessionAssets(dest(), withAssets({asset("hard.wav", src("snare.wav"))})));
  EXPECT_EQ(readFile(dest() + "/hard.wav"), "SNARE");
  EXPECT_EQ(readFile(dir_.path() / "outside" / "victim.wav"), "PRECIOUS");
}

TEST_F(DawSessionAssets, AFailedCopyLeavesNoTemporaryFiles) {
  // A folder with content occupies the asset's place, so a finished copy cannot be renamed onto
  // it.
  fs::create_directories(dest() + "/taken.wav/inner");
  EXPECT_TRUE(CopySessionAssets(dest(), withAssets({asset("taken.wav", src("kick.wav"))})));
  ASSERT_FALSE(CopySessionAssets(dest(), withAssets({asset("ok.wav", src("kick.wav"))})));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest())) names.push_back(e.path().filename().string());
  // The directory iterator gives no fixed order. Comparing the complete listing makes any leftover
  // file fail the test, whatever its name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ok.wav", "taken.wav"}));
}

}  // namespace
}  // namespace daw
