// Test-only: what a project folder holds, for comparing two folders byte for byte.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "internal/base/sha256.h"
#include "internal/testing/temp_dir.h"

namespace testing_support {

// Every regular file below root except the store folder and the snapshot library, by relative
// path, with the content id of its bytes.
inline std::map<std::string, std::string> projectFiles(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    if (*relative.begin() == ".tamsel" || *relative.begin() == "pelmo") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[relative.string()] = base::objectId(readFile(it->path()));
  }
  return out;
}

}  // namespace testing_support
