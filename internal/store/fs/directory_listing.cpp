#include "internal/store/fs/directory_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace store {

base::Result<std::vector<std::string>> sortedDirectoryNames(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return base::Error::FromErrno(errno, "open", dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir reports its failure only through errno, so a stale value must not count.
    errno = 0;
    dirent* entry = readdir(d);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int err = errno;
  closedir(d);
  if (err != 0) return base::Error::FromErrno(err, "readdirent", dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace store
