#include "internal/store/restore/folder_entries.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace store {

base::Result<std::vector<std::string>> sortedEntryNames(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return base::Error::FromErrno(errno, "open", dir);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  closedir(d);
  if (err != 0) return base::Error::FromErrno(err, "readdirent", dir);
  std::sort(names.begin(), names.end());
  return names;
}

base::Error joinErrors(const std::vector<base::Error>& errors) {
  base::Error first;
  std::string text;
  for (const base::Error& err : errors) {
    if (!err) continue;
    if (!first) first = err;
    if (!text.empty()) text += "\n";
    text += err.message();
  }
  if (!first) return {};
  return base::Error::Wrap(text, first);
}

bool plainEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace store
