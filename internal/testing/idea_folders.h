// Test-only: an alternate idea's folder beside a main project, linked and recorded the way
// creating an idea leaves it. Header-only, for tests that link the store.
#pragma once

#include <filesystem>
#include <string>

#include "internal/base/error.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"

namespace testing_support {

// Links folder to the main project's store, makes it show the idea and records the idea with
// that folder in the main store's ideas.json. The main project's store must exist.
inline base::Error makeAlternateIdeaFolder(const std::string& mainFolder, const std::string& folder,
                                           const std::string& id, const std::string& name) {
  std::filesystem::create_directories(folder);
  if (base::Error err = store::writeRepositoryConfig(folder, mainFolder + "/.tamsel")) return err;
  if (base::Error err = store::writeWorkspaceCurrent(folder, id)) return err;
  return store::updateIdeaConfig(mainFolder, [&](store::ideaConfig& c) -> base::Result<bool> {
    c.Ideas.push_back({id, name, folder});
    return true;
  });
}

}  // namespace testing_support
