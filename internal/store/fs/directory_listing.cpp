/*
 * Reads a folder through one readdir loop and returns its entries with as much detail as the
 * caller asks for. The sorted listings open the folder, hand the descriptor to that loop, which
 * closes it on every path, and then order the result by name. The names-only listing is the sorted
 * one with the rest dropped.
 */
#include "internal/store/fs/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace store {

base::Result<std::vector<ListedEntry>> readDirectoryEntries(int fd, const std::string& path, EntryDetail detail) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    // A failed fdopendir leaves the descriptor open, so it is closed here, after errno is saved
    // from being overwritten.
    close(fd);
    return base::Error::FromErrno(err, "open", path);
  }
  // A duplicated descriptor shares its original's position.
  rewinddir(dir);
  std::vector<ListedEntry> entries;
  for (;;) {
    // readdir reports its failure only through errno, so a stale value must not count.
    errno = 0;
    dirent* found = readdir(dir);
    if (found == nullptr) break;
    std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry entry{std::string(name), false, {}};
    const bool unknown = found->d_type == DT_UNKNOWN;
    // For kKind the extra status call is made just for entries whose type the file system did not
    // report.
    if (detail == EntryDetail::kStatus || (detail == EntryDetail::kKind && unknown)) {
      // Relative to the open folder: the kernel does not walk the whole path again per entry.
      struct stat st;
      // An entry that vanished meanwhile stays in the list, with info invalid and isDir false.
      if (fstatat(dirfd(dir), found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.info = fileInfoFromStat(st);
      entry.isDir = entry.info.isDir();
      // Dropped so that kKind gives the same result whichever way the type was learned.
      if (detail == EntryDetail::kKind) entry.info = {};
    } else if (detail == EntryDetail::kKind) {
      entry.isDir = found->d_type == DT_DIR;
    }
    entries.push_back(std::move(entry));
  }
  // Taken before closedir, which may change errno.
  const int err = errno;
  closedir(dir);
  if (err != 0) return base::Error::FromErrno(err, "readdirent", path);
  return entries;
}

base::Result<std::vector<ListedEntry>> sortedDirectoryEntries(const std::string& dir, EntryDetail detail) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open", dir);
  base::Result<std::vector<ListedEntry>> entries = readDirectoryEntries(fd, dir, detail);
  // No close here even on failure: readDirectoryEntries has taken fd over.
  if (!entries.ok()) return entries.error();
  std::sort(entries->begin(), entries->end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return entries;
}

base::Result<std::vector<std::string>> sortedDirectoryNames(const std::string& dir) {
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(dir);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (ListedEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace store
