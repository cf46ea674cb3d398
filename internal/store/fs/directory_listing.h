// Listing a folder's entries: the one loop over readdir, for walks that must visit entries in a
// fixed order and for lookups that need each entry's kind or status.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/durable.h"

namespace store {

// What a listing learns of each entry beside its name.
enum class EntryDetail {
  kName,    // the name alone
  kKind,    // whether it is a folder (a link to one is not): the listing's type, else its lstat
  kStatus,  // its status without following a link, read relative to the open folder
};

struct ListedEntry {
  std::string name;
  bool isDir = false;  // with kKind or kStatus: a real folder
  FileInfo info;       // with kStatus: valid unless the entry could not be read (gone meanwhile)
};

// The entries of the open folder fd (taken over and closed) from its start, except "." and "..",
// in the order the system lists them; path names the folder in errors. A failed read is an
// error ("readdirent <path>: ..."), never the end of the folder.
base::Result<std::vector<ListedEntry>> readDirectoryEntries(int fd, const std::string& path, EntryDetail detail);

// The entries of the folder at dir, sorted by name byte for byte. Errors of opening or reading the
// folder are returned (the not-found kind for a missing folder).
base::Result<std::vector<ListedEntry>> sortedDirectoryEntries(const std::string& dir,
                                                                 EntryDetail detail = EntryDetail::kName);

// Their names alone.
base::Result<std::vector<std::string>> sortedDirectoryNames(const std::string& dir);

}  // namespace store
