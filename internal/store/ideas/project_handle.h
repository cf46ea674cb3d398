// A project folder resolved once for one operation: the folder made absolute, the store that holds
// its history (its own, or the main project's for an alternate idea) and, once asked, the idea it
// shows. While it is open:
// - the store's calls given exactly folder() take it as resolved, its store folder as found once
//   found, and its real path as first followed (resolved_folders.h): pass folder() down, not the
//   path as the caller spelled it;
// - the checks of the snapshot library's folders are made once (checked_folders.h), however many
//   objects the operation reaches;
// - the folder's repository.json, read once when the handle opens, is what repositoryRoot and
//   resolveLinkedRepository of its folder use, so the many path helpers below a status, a save or
//   a walk of the history (records, refs, objects, models, ideas) look nothing up again. A link
//   rewritten while the handle is open updates it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/store/fs/checked_folders.h"
#include "internal/store/ideas/linked_repository.h"

namespace store {

class projectHandle {
 public:
  projectHandle() = default;
  projectHandle(projectHandle&& other) noexcept;
  projectHandle& operator=(projectHandle&& other) noexcept;
  projectHandle(const projectHandle&) = delete;
  projectHandle& operator=(const projectHandle&) = delete;
  ~projectHandle();

  // The absolute project folder.
  const std::string& folder() const { return folder_; }
  // The store holding the folder's history, as the quick lookup found it (or a repair since).
  std::string storeRoot() const;
  // The folder's current idea, resolved on first use (which repairs the link when needed).
  base::Result<std::string> ideaID();

 private:
  friend base::Result<projectHandle> openProject(const std::string& projectFolder);
  std::string folder_;
  std::optional<std::string> ideaID_;
  uint64_t registration_ = 0;
  std::unique_ptr<CheckedFoldersScope> checks_;
};

// Makes the folder absolute (it must be a folder) and looks its store up once.
base::Result<projectHandle> openProject(const std::string& projectFolder);

// The link an open handle of exactly this absolute folder read (the latest opened when several
// are), or nothing when none is open.
std::optional<repositoryLinkRead> openProjectLink(const std::string& folder);
// The folder's link was rewritten: open handles of it now answer this.
void updateOpenProjectLink(const std::string& folder, const repositoryLinkRead& link);

}  // namespace store
