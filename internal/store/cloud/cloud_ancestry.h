// Which checkpoint descends from which when the folder holds only part of the history: the
// folder's own records first, then the parent lists of the cloud's checkpoints for the records it
// has not pulled.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/store/cloud/cloud_summaries.h"

namespace store {

// Each cloud checkpoint's parents by its id.
std::map<std::string, std::vector<std::string>> cloudParentsOf(const std::vector<CloudCheckpoint>& checkpoints);
// Breadth first over every parent; the cloud's parent lists stand in for records not stored here.
bool isAncestorWithCloud(const std::string& absoluteProjectFolder, const std::string& ancestor,
                         const std::string& descendant, const std::map<std::string, std::vector<std::string>>& cloudParents);

}  // namespace store
