/*
 * Checks the index against real files in a temporary folder: what learn accepts, what match
 * returns after a save and a load, and what load makes of a damaged file. The times passed to
 * learn are chosen by the tests, so none has to wait for a tick to pass.
 */
#include "internal/store/scan/file_state_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "internal/base/sha256.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileStateIndexTest : public ::testing::Test {
 protected:
  FileStateIndexTest() : folder_(dir_.path().string()) { fs::create_directories(dir_.path() / ".tamsel"); }

  // The file's record, as a scan finds it.
  FileInfo write(const std::string& rel, const std::string& bytes) {
    testing_support::writeFile(folder_ + "/" + rel, bytes);
    return lstatPath(folder_ + "/" + rel).value();
  }
  // An hour ahead, so a file written just now already counts as settled.
  static base::TimePoint later() { return std::chrono::system_clock::now() + 1h; }

  // Declared before folder_, which is initialised from its path.
  testing_support::TempDir dir_;
  std::string folder_;
};

TEST_F(FileStateIndexTest, AFileKeepsItsIdUntilItsRecordChanges) {
  const FileInfo kick = write("Samples/kick.wav", "kick");
  FileStateIndex index;
  ASSERT_TRUE(index.learn("Samples/kick.wav", {kick, base::objectId("kick"), {}}, later()));
  // An error converts to true, so false means that the save succeeded.
  ASSERT_FALSE(index.save(folder_));

  const FileStateIndex loaded = FileStateIndex::load(folder_);
  const KnownFileState* known = loaded.match("Samples/kick.wav", kick);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->blob, base::objectId("kick"));
  EXPECT_FALSE(known->object.valid);
  // The same record under another path finds nothing, since the path is looked up first.
  EXPECT_EQ(loaded.match("Samples/snare.wav", kick), nullptr);

  // Rewritten: another record, so the id is not trusted.
  const FileInfo rewritten = write("Samples/kick.wav", "a longer kick");
  // The size alone, 13 bytes against 4, makes this another record even if both writes fell within
  // one tick.
  EXPECT_EQ(loaded.match("Samples/kick.wav", rewritten), nullptr);
}

TEST_F(FileStateIndexTest, AFileWrittenWithinATickOfItsReadIsNotKept) {
  const FileInfo take = write("take.wav", "take");
  FileStateIndex index;
  // Read the moment it was written: a second write within the same tick could keep its record.
  EXPECT_FALSE(index.learn("take.wav", {take, base::objectId("take"), {}}, std::chrono::system_clock::now()));
  EXPECT_EQ(index.match("take.wav", take), nullptr);
  EXPECT_EQ(index.size(), 0u);
  // Times of whole seconds come from volumes that keep no finer ones: two seconds must pass.
  FileInfo coarse = take;
  // Both parts must be 0 for the two-second tick to apply.
  coarse.mtimeNsec = coarse.ctimeNsec = 0;
  const auto at = base::TimePoint(std::chrono::seconds(coarse.ctimeSec));
  // One second on, the limit lies a second before the change time; three seconds on, it lies a
  // second after it.
  EXPECT_FALSE(settledAt(coarse, at + 1s));
  EXPECT_TRUE(settledAt(coarse, at + 3s));
}

TEST_F(FileStateIndexTest, ADamagedOrCutFileIsNotUsed) {
  const FileInfo kick = write("kick.wav", "kick");
  FileStateIndex index;
  ASSERT_TRUE(index.learn("kick.wav", {kick, base::objectId("kick"), {}}, later()));
  ASSERT_FALSE(index.save(folder_));
  const std::string path = folder_ + "/.tamsel/file-states";
  const std::string whole = testing_support::readFile(path);
  // Shows that the undamaged file loads, so the zeros below come from the damage.
  ASSERT_EQ(FileStateIndex::load(folder_).size(), 1u);

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = whole;
  // Changes one character and keeps the length and layout, which leaves the checksum to notice it.
  flipped[whole.find("sha256:") + 8] ^= 1;
  for (const Case& c : {Case{"cut short", whole.substr(0, whole.size() / 2)}, Case{"one byte changed", flipped},
                        Case{"empty", ""}, Case{"another format", "pelmo-file-states 9\n"}}) {
    SCOPED_TRACE(c.name);
    testing_support::writeFile(path, c.bytes);
    EXPECT_EQ(FileStateIndex::load(folder_).size(), 0u);
  }
}

}  // namespace
}  // namespace store
