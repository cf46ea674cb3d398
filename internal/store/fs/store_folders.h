// Reaching the store's own folders and records without following links.
//
// Everything at or below a store folder (".tamsel") is reached from the folder that holds it,
// one component at a time, each opened without following a symbolic link. A link put in place
// of the store folder, one of its folders or a record therefore never makes the store read or
// write anywhere else: it is refused with an error of kind kLinkInStore that names it. The path
// up to the store folder is the producer's own and may go through links. Paths that hold no
// store folder are opened as the system resolves them.
//
// The durable writes, record reads, locks and the ref log all open their folders here, so the
// rule holds for every record of the store.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace store {

inline constexpr base::ErrorKind kLinkInStore{"link inside the store folder"};

// The error for a link found where a folder or record of the store belongs.
base::Error linkInStoreError(const std::string& path);

// True when the path names a store folder or something inside one.
bool insideStoreFolder(std::string_view path);

// An open folder. Move-only; closes its descriptor when destroyed.
class FolderHandle {
 public:
  FolderHandle() = default;
  FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens the folder at path (see the rule above). With create, missing folders are made with
// mode (reduced by the umask). A missing folder gives the not-found kind, a component that is
// not a folder "<op> <path>: not a directory", both naming errorPath (path when empty).
base::Result<FolderHandle> openFolder(const std::string& path, bool create, mode_t mode = 0755,
                                      const std::string& errorPath = "");

// Opens the file at path (flags and mode as for open(2), O_CLOEXEC added) with its folder reached
// by the rule above. Inside a store folder the last component is never followed either, and a
// link there gives kLinkInStore; elsewhere it is followed unless flags hold O_NOFOLLOW, and a
// failure is the system's error. Returns the descriptor.
base::Result<int> openStoreFile(const std::string& path, int flags, mode_t mode = 0);

// The names in the folder ("." and ".." left out), in the order the system lists them.
base::Result<std::vector<std::string>> listFolderNames(const FolderHandle& folder);
// The same for the folder at path, reached by the rule above.
base::Result<std::vector<std::string>> listFolderNames(const std::string& path);

// Removes the file at path (a missing one is no error), reaching its folder by the same rule.
base::Error removeFile(const std::string& path);

}  // namespace store
