// Project folders that an operation has resolved once and holds open (a project handle, see
// ideas/project_handle.h): made absolute and found to be a folder when the handle opened. While
// one is held, absDir answers that exact absolute path as it is, and resolveExistingAncestors its
// real path as first found, so the many store calls of one pull or save under the handle do not
// examine the folder or follow its links again. Any other spelling of the folder (relative, with
// "..", a trailing slash) is still resolved in full.
#pragma once

#include <optional>
#include <string>

namespace store {

// Holds are counted: several operations may hold one folder at once.
void holdResolvedFolder(const std::string& absoluteFolder);
void releaseResolvedFolder(const std::string& absoluteFolder);
// Whether path is exactly a folder some open operation holds.
bool resolvedFolderHeld(const std::string& path);
// The real path (links resolved) kept for a held folder, once one was kept; kept only while held.
std::optional<std::string> heldFolderRealPath(const std::string& path);
void keepHeldFolderRealPath(const std::string& path, const std::string& realPath);

}  // namespace store
