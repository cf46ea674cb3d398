#include "cmd/tamsel/helper/cloud/state/open_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/project/handoff.h"
#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_names.h"
#include "internal/store/fs/store_folders.h"

namespace tamsel {

namespace {

constexpr const char* kOpenMarkerName = "cloud-open-pending";

}  // namespace

std::string openMarkerPath(const std::string& folder) {
  return base::joinPath(base::joinPath(folder, store::kStoreDirName), kOpenMarkerName);
}

std::mutex openingMu;

std::map<std::string, int>& openingFolders() {
  static std::map<std::string, int> folders;
  return folders;
}

int lockOpenMarker(const std::string& folder) {
  const std::string marker = openMarkerPath(folder);
  const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void dropStrayCloudOpenMark(const std::string& projectRoot) {
  base::Result<std::string> folder = base::absPath(projectRoot);
  if (!folder.ok() || !store::lstatPath(openMarkerPath(*folder)).ok()) return;
  std::lock_guard<std::mutex> guard(openingMu);
  if (openingFolders().count(*folder)) return;
  // A killed open's folder where its open made it is settled by the helper's start (or the next
  // open into its parent), which removes it unless its pull finished.
  base::Result<std::vector<std::string>> listed = loadPendingCloudOpens();
  if (!listed.ok()) return;
  for (const std::string& pending : *listed) {
    if (pending == *folder || sameFilesystemPath(pending, *folder)) return;
  }
  // Locked while an open (of this helper or another) runs.
  const int lock = lockOpenMarker(*folder);
  if (lock < 0) return;
  (void)store::removeFile(openMarkerPath(*folder));
  ::close(lock);
}

}  // namespace tamsel
