// Test-only: a generated project with checkpoints, and a fingerprint of a folder's tree to
// compare whole project states. Included by the restore tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "internal/base/sha256.h"
#include "internal/store/checkpoint.h"
#include "internal/testing/scan_test_support.h"
#include "internal/store/ideas/workspace.h"
#include "internal/testing/temp_dir.h"

namespace store::restore_testing {

namespace fs = std::filesystem;

// Every entry under the folder (store items at the top left out): a file by its content id, a
// folder as "dir", a link as "link:" and its target.
inline std::map<std::string, std::string> treeState(const fs::path& folder) {
  std::map<std::string, std::string> state;
  if (!fs::exists(folder)) return state;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), folder).string();
    std::string top = rel.substr(0, rel.find('/'));
    if (isStoreItemName(top)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      state[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      state[rel] = "dir";
    } else {
      state[rel] = base::objectId(testing_support::readFile(it->path()));
    }
  }
  return state;
}

// Names in the store's tmp folder that start with the prefix.
inline std::vector<fs::path> tmpFolders(const std::string& project, const std::string& prefix) {
  std::vector<fs::path> out;
  fs::path tmp = fs::path(project) / ".tamsel" / "tmp";
  if (!fs::exists(tmp)) return out;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class RestoreFixture : public scan_testing::ScanFixture {
 protected:
  // A small project: a set playing a bundled sample, two samples, a folder with a note.
  Commit saveFirstState() {
    write("Samples/kick.wav", "RIFFkick-first");
    write("Samples/pad.aif", std::string(3000, 'p'));
    write("Notes/idea.txt", "first idea");
    write("Song.als", setPlaying({projectPath("Samples/kick.wav")}, "120"));
    return save("first");
  }
  Commit save(const std::string& note) {
    base::Result<Commit> c = SaveCheckpointWithAuthor(root_, note, "", "");
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? *c : Commit{};
  }
  std::string dest(const std::string& name = "Restored") const { return path(name); }
};

}  // namespace store::restore_testing
