// What one operation has already checked about the folders it reaches, so that an operation over
// thousands of objects checks each folder on their way once instead of once per object.
//
// A scope opens with an operation (a project handle opens one, see project_handle.h) and closes
// with it. While any scope is open, a folder noted as a real folder (not a link) is not examined
// again, and a snapshot library noted as kept apart from the disposable cache is not compared with
// it again, for 30 seconds at most (overlapping operations keep a scope open for long). With no
// scope open nothing is remembered and every check runs in full. Only what a
// check found true is noted, never a missing path: the file at the end of a path is still examined
// every time, so a removed object or folder is still seen. The store only ever adds folders to
// the library and never replaces one by a link, so what a check found holds for the operation.
#pragma once

#include <string>

namespace store {

class CheckedFoldersScope {
 public:
  CheckedFoldersScope();
  ~CheckedFoldersScope();
  CheckedFoldersScope(const CheckedFoldersScope&) = delete;
  CheckedFoldersScope& operator=(const CheckedFoldersScope&) = delete;
};

// A real folder found at path (examined without following a final link), while a scope is open.
bool checkedRealFolder(const std::string& path);
void noteRealFolder(const std::string& path);

// A library root found to share no folder with the cache root, while a scope is open.
bool checkedSeparateLibrary(const std::string& library, const std::string& cacheRoot);
void noteSeparateLibrary(const std::string& library, const std::string& cacheRoot);

}  // namespace store
