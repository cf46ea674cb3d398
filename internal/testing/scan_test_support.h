// Test-only: a temporary home, object cache and global library for store tests, a project folder
// inside it, and small generated sets that play samples from given paths.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/base/sha256.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/temp_dir.h"

namespace store::scan_testing {

namespace fs = std::filesystem;

class ScanFixture : public ::testing::Test {
 protected:
  ScanFixture() {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "Song Project");
    root_ = (dir_.path() / "Song Project").string();
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_.path() / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_.path() / "library").c_str(), 1);
  }
  ~ScanFixture() override {
    unsetenv("PELMO_OBJECT_CACHE_DIR");
    unsetenv("PELMO_OBJECT_LIBRARY_DIR");
  }

  std::string path(const std::string& rel) const { return (dir_.path() / rel).string(); }
  std::string projectPath(const std::string& rel) const { return root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& bytes) const {
    testing_support::writeFile(projectPath(rel), bytes);
  }

  // A set with one audio track per sample path (absolute paths) and the given tempo.
  static std::string setPlaying(const std::vector<std::string>& samples, const std::string& tempo = "120") {
    testing_support::SetBuilder set;
    set.tempo(tempo);
    int n = 0;
    for (const std::string& sample : samples) {
      ++n;
      ableton::FileReference ref;
      ref.RelativePathType = "1";
      ref.Path = sample;
      ref.Type = "1";
      set.add(testing_support::TrackBuilder::audio("Audio " + std::to_string(n))
                  .add(testing_support::ClipBuilder::audio("0").id(std::to_string(n)).name("Clip").currentEnd("4")
                           .sample(ref)));
    }
    return set.gzip();
  }

  testing_support::TempDir dir_;
  std::string root_;
};

// Every file of the project library must hash to the name it is stored under. A process that
// was killed cannot remove its temporary files; allowTemporary passes over those (names with a
// leading dot), never a partial object.
inline void expectIntactLibrary(const std::string& projectFolder, bool allowTemporary = false) {
  fs::path lib = fs::path(projectFolder) / "pelmo" / "objects";
  if (!fs::exists(lib)) return;
  for (const auto& e : fs::recursive_directory_iterator(lib)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    if (allowTemporary && name.front() == '.') continue;
    EXPECT_EQ(name.size(), 64u) << e.path();
    EXPECT_EQ("sha256:" + name, base::objectId(testing_support::readFile(e.path()))) << e.path();
  }
}

// No temporary object file may stay behind in the store's tmp folder (lock files live there too).
inline void expectNoTemporaryFiles(const std::string& projectFolder) {
  fs::path tmp = fs::path(projectFolder) / ".tamsel" / "tmp";
  if (!fs::exists(tmp)) return;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().rfind("object-", 0) == 0) ADD_FAILURE() << "left behind: " << e.path();
  }
}

}  // namespace store::scan_testing
