// Test-only: a project folder with a bare store and private object places, and helpers that
// store objects and checkpoint records the way a save would. Included by store tests only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/sha256.h"
#include "internal/store/records/commit.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/refs.h"
#include "internal/testing/temp_dir.h"

namespace store::testing_fixture {

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.path() / "project/.tamsel/commits");
    fs::create_directories(dir_.path() / "home");
    root_ = (dir_.path() / "project").string();
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_.path() / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_.path() / "library").c_str(), 1);
  }
  ~StoreFixture() override {
    unsetenv("PELMO_OBJECT_CACHE_DIR");
    unsetenv("PELMO_OBJECT_LIBRARY_DIR");
  }

  std::string path(const std::string& rel) const { return (dir_.path() / rel).string(); }
  std::string storePath(const std::string& rel) const { return root_ + "/.tamsel/" + rel; }

  // Places bytes at the object's path under a library-shaped root (two or four digit levels).
  static std::string placeObject(const std::string& base, const std::string& bytes, bool twoLevels) {
    std::string d = base::sha256Hex(bytes);
    std::string p = twoLevels ? base + "/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d
                              : base + "/" + d.substr(0, 2) + "/" + d;
    testing_support::writeFile(p, bytes);
    return p;
  }

  // Writes a checkpoint record listing the files (path -> bytes) and returns its id.
  std::string storeCommit(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& message = "note") {
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = message;
    c.ProjectRoot = "project";
    std::vector<FileEntry> entries;
    for (const auto& [rel, bytes] : files) {
      entries.push_back({rel, base::objectId(bytes), static_cast<int64_t>(bytes.size()), detectKind(rel)});
    }
    if (!entries.empty()) c.Files = entries;
    c.ID = commitID(c).value();
    EXPECT_FALSE(writeJSON(commitPath(folder, c.ID), c));
    return c.ID;
  }

  testing_support::TempDir dir_;
  std::string root_;
};

// A project folder of the given name (made, without a store) with every per-user place the store
// touches in the test's own folder: HOME and the object cache and library under home_.
class ProjectFolderTest : public ::testing::Test {
 protected:
  explicit ProjectFolderTest(const std::string& name) : project_((work_ / name).string()) {}
  void SetUp() override {
    setenv("HOME", (home_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (home_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (home_ / "library").c_str(), 1);
    std::filesystem::create_directories(project_);
  }

  testing_support::TempDir home_;
  testing_support::TempDir work_;
  std::string project_;
};

}  // namespace store::testing_fixture
