// What a rewrite of a project folder leaves where the producer has it: the items a checkpoint
// never shows as changed (Live's Backup folder and .asd analysis files, system files, a .git
// folder). The rewrite moves the whole folder aside; these come back from its backup folder.
#pragma once

#include <string>
#include <vector>

namespace store {

// Moves every item under backupFolder that status never reports (isLeftOutOfStatus) back to the
// same place in projectFolder, merging into folders the rewrite wrote. An item whose place the
// rewrite filled with other bytes (the checkpoint's own copy of a Backup set), or that cannot be
// moved, stays in the backup folder: its project-relative path is returned so that the producer
// is told where it is. Never replaces anything in the project folder.
std::vector<std::string> putBackLeftOutItems(const std::string& projectFolder, const std::string& backupFolder);

// The sentence that names the items putBackLeftOutItems kept aside (the first few, then a count)
// and the folder they are in; empty when there are none.
std::string keptAsideNotice(const std::string& backupFolder, const std::vector<std::string>& keptAside);

}  // namespace store
