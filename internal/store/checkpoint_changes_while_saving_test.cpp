// Files and sets that change while a checkpoint is being saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "internal/store/checkpoint.h"
#include "internal/store/records/refs.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

class ChangesWhileSavingTest : public ScanFixture {};

// Saves until one attempt fails (the writer is racing the save, so an attempt may get lucky).
// Every failure must be one of the expected texts; returns the first failure.
std::string saveUntilFailure(const std::string& root, const std::vector<std::string>& expected) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    auto saved = SaveCheckpointWithAuthor(root, "racing a writer", "", "");
    if (saved.ok()) continue;
    const std::string& text = saved.error().message();
    bool known = false;
    for (const std::string& e : expected) known = known || text.find(e) != std::string::npos;
    EXPECT_TRUE(known) << text;
    return text;
  }
  return "";
}

TEST_F(ChangesWhileSavingTest, FileRewrittenDuringTheSave) {
  write("a.wav", "a");
  auto base = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(base.ok()) << base.error().message();
  const std::string big = projectPath("Audio/long take.wav");
  write("Audio/long take.wav", std::string(2 << 20, 'x'));

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = open(big.c_str(), O_WRONLY);
    std::string chunk(1 << 16, 'y');
    for (unsigned n = 0; !stop && fd >= 0; ++n) {
      chunk[0] = static_cast<char>(n);
      if (pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>((n % 32) * chunk.size())) < 0) break;
    }
    if (fd >= 0) close(fd);
  });
  std::string failure = saveUntilFailure(root_, {"file changed while reading: " + big + "; try again after saving",
                                                 "file changed while storing: " + big + "; try again after saving"});
  stop = true;
  writer.join();
  EXPECT_FALSE(failure.empty()) << "no save noticed the writer";
  scan_testing::expectNoTemporaryFiles(root_);
  scan_testing::expectIntactLibrary(root_);
  // Once the file is still, the save succeeds.
  auto after = SaveCheckpointWithAuthor(root_, "still", "", "");
  EXPECT_TRUE(after.ok()) << after.error().message();
}

TEST_F(ChangesWhileSavingTest, SetReplacedDuringTheSave) {
  testing_support::writeFile(path("Loops/kick.wav"), "RIFFkick");
  const std::string one = setPlaying({path("Loops/kick.wav")}, "120");
  const std::string two = setPlaying({path("Loops/kick.wav")}, "121");
  write("Song.als", one);
  for (int i = 0; i < 40; ++i) write("Audio/take" + std::to_string(i) + ".wav", "take " + std::to_string(i));
  auto base = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(base.ok()) << base.error().message();

  // The DAW saves by writing a new file and renaming it over the set.
  std::atomic<bool> stop{false};
  std::thread daw([&] {
    for (unsigned n = 0; !stop; ++n) {
      // Written beside the project so that the walk never meets the half-written file.
      testing_support::writeFile(path("Song.als.saving"), n % 2 ? one : two);
      rename(path("Song.als.saving").c_str(), projectPath("Song.als").c_str());
    }
  });
  std::string failure = saveUntilFailure(root_, {"Ableton set changed during checkpoint: Song.als; save and try again",
                                                 "Ableton set changed during scan: "});
  stop = true;
  daw.join();
  EXPECT_FALSE(failure.empty()) << "no save noticed the set changing";
  EXPECT_NE(readRef(root_, "main").value(), "");
  scan_testing::expectNoTemporaryFiles(root_);
  scan_testing::expectIntactLibrary(root_);
}

}  // namespace
}  // namespace store
