// The history of a project folder's current idea: its checkpoints along first parents, newest
// first.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/records/commit.h"

namespace store {

// A folder without a store has an empty history.
base::Result<std::vector<Commit>> History(const std::string& projectFolder);
// The walk from the idea's ref; it stops at a repeated id, so a cycle cannot loop.
base::Result<std::vector<Commit>> historyForRef(const std::string& projectFolder, const std::string& ideaID);

}  // namespace store
