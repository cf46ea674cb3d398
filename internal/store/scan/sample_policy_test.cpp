/*
 * Tests the bundling rules, the size label and the path collision check on made-up paths and
 * in-memory records. Tests of the rules set HOME first, because verdicts on hidden folders and on
 * /root depend on it; the setting belongs to the whole process and outlasts the test. The
 * collision cases run on commits that withFiles builds.
 */
#include "internal/store/scan/sample_policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace store {
namespace {

FileInfo sized(int64_t size) {
  FileInfo info;
  info.valid = true;
  info.mode = S_IFREG | 0644;
  info.size = size;
  return info;
}

TEST(SamplePolicyTest, SampleRule) {
  setenv("HOME", "/Users/me", 1);
  struct Case {
    std::string path;
    int64_t size;
    std::string reason;
  };
  // The sizes sit on both sides of the limit: 4294967296 bytes passes, one byte more is refused.
  // "/USR" shows that case is folded, "/usrx" that a system folder has to match as a whole path
  // component.
  const std::vector<Case> cases = {
      {"/Users/me/Music/Loops/kick.WAV", 10, ""},
      {"/Users/me/Music/Loops/kick.rx2", 10, ""},
      {"/Users/me/.Trash/kick.wav", 10, "it is in a hidden or system folder"},
      {"/Users/me/.hidden.wav", 10, "it is in a hidden or system folder"},
      {"/Users/me/Music/.cache/kick.wav", 10, ""},  // only hidden items directly in the home folder
      {"/usr/local/share/x.wav", 10, "it is in a hidden or system folder"},
      {"/USR/x.wav", 10, "it is in a hidden or system folder"},
      {"/private/var/db/x.wav", 10, "it is in a hidden or system folder"},
      {"/usrx/x.wav", 10, ""},
      {"/Volumes/Drive/beat.mid", 10, "it is not an audio file"},
      {"/Volumes/Drive/big.wav", 4294967296LL, ""},
      {"/Volumes/Drive/big.wav", 4294967297LL, "it is larger than 4 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CollectionVerdict v = sampleCollectionRule(c.path, sized(c.size));
    EXPECT_EQ(v.reason, c.reason);
    // Holds for the sample rule only: the device rule can return neither a reason nor a
    // collection.
    EXPECT_EQ(v.collect, c.reason.empty());
  }
}

// A producer working as root keeps samples in /root; for anyone else it stays a system folder.
TEST(SamplePolicyTest, TheAdministratorsHomeIsTheProducersWhenWorkingAsRoot) {
  setenv("HOME", "/root", 1);
  EXPECT_EQ(sampleCollectionRule("/root/Music/Loops/kick.wav", sized(10)).reason, "");
  EXPECT_EQ(sampleCollectionRule("/root/.cache/kick.wav", sized(10)).reason, "it is in a hidden or system folder");
  EXPECT_EQ(sampleCollectionRule("/etc/kick.wav", sized(10)).reason, "it is in a hidden or system folder");
  setenv("HOME", "/Users/me", 1);
  // The path accepted at the start of this test is now refused, and only HOME has changed.
  EXPECT_EQ(sampleCollectionRule("/root/Music/Loops/kick.wav", sized(10)).reason, "it is in a hidden or system folder");
}

TEST(SamplePolicyTest, DeviceRule) {
  setenv("HOME", "/Users/me", 1);
  // A device inside the Live application is passed over silently, so there is no reason to put in
  // a notice.
  CollectionVerdict inside = deviceCollectionRule("/Applications/Ableton Live 12 Suite.app/Contents/x.amxd", sized(1));
  EXPECT_EQ(inside.reason, "");
  EXPECT_FALSE(inside.collect);
  EXPECT_TRUE(deviceCollectionRule("/Users/me/Devices/Echo.AMXD", sized(1)).collect);
  EXPECT_EQ(deviceCollectionRule("/Users/me/Devices/Echo.adv", sized(1)).reason, "it is not a Max for Live device");
  EXPECT_EQ(deviceCollectionRule("/etc/x.amxd", sized(1)).reason, "it is in a hidden or system folder");
}

TEST(SamplePolicyTest, SizeLabel) {
  EXPECT_EQ(sampleSizeLabel(4294967296LL), "4 GB");
  EXPECT_EQ(sampleSizeLabel(1073741824LL), "1 GB");
  EXPECT_EQ(sampleSizeLabel(1073741825LL), "1073741825 bytes");
  EXPECT_EQ(sampleSizeLabel(512), "512 bytes");
}

// All files share one blob and size, so only their paths can make them collide. Directories stays
// unset unless folders are given.
Commit withFiles(const std::vector<std::string>& files, const std::vector<std::string>& folders = {}) {
  Commit c;
  std::vector<FileEntry> entries;
  for (const auto& f : files) entries.push_back({f, "sha256:x", 1, ""});
  c.Files = entries;
  if (!folders.empty()) {
    std::vector<DirectoryEntry> dirs;
    for (const auto& d : folders) dirs.push_back({d});
    c.Directories = dirs;
  }
  return c;
}

TEST(SamplePolicyTest, PathCollisions) {
  EXPECT_FALSE(checkoutPathCollision(nullptr));
  // Folders that differ only in case may merge, because a.wav and b.wav still have different full
  // paths once folded.
  Commit merged = withFiles({"Samples/a.wav", "SAMPLES/b.wav"});
  EXPECT_FALSE(checkoutPathCollision(&merged));

  Commit caps = withFiles({"Drums/Kick.wav", "drums/kick.wav"});
  auto c = checkoutPathCollision(&caps);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->First, "Drums/Kick.wav");
  EXPECT_EQ(c->Second, "drums/kick.wav");
  EXPECT_EQ(c->Error(),
            "this checkpoint has both \"Drums/Kick.wav\" and \"drums/kick.wav\", which differ only in capitalization; a "
            "Mac or Windows folder stores them under one name, so one would overwrite the other. Rename one of them "
            "where both exist and save a new checkpoint");

  // Both names read "Café.als": the first holds the é as one code point (C3 A9), the second as an
  // e plus a combining accent (CC 81). They match only after normalisation.
  Commit forms = withFiles({"Caf\xC3\xA9.als", "Cafe\xCC\x81.als"});
  c = checkoutPathCollision(&forms);
  ASSERT_TRUE(c);
  EXPECT_NE(c->Error().find("which are the same name written in two Unicode forms;"), std::string::npos);

  // The folder is implied by "samples/a.wav", so Second is that prefix and not the file's full
  // path.
  Commit folder = withFiles({"Samples", "samples/a.wav"});
  c = checkoutPathCollision(&folder);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->First, "Samples");
  EXPECT_EQ(c->Second, "samples");
  EXPECT_TRUE(c->Folder);
  EXPECT_NE(c->Error().find("and the folder \"samples\", which differ only in capitalization"), std::string::npos);

  // No file lies in "loops", so the clash can come only from Directories.
  Commit emptyFolder = withFiles({"Loops"}, {"loops"});
  c = checkoutPathCollision(&emptyFolder);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Folder);
  EXPECT_EQ(c->Second, "loops");
}

}  // namespace
}  // namespace store
