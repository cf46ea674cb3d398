// The result of scanning a project folder: the content of a checkpoint before it is written,
// with the parsed set models and sessions, the sample rewrites and the notices for the user.
// Held in memory only, from the scan until the caller has built its record.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/daw/session.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit.h"

namespace store {

// Per set path: old sample reference (as the set or its session spelled it) -> project-relative
// path it now names.
using FileRewriteMap = std::map<std::string, std::string>;
using FileRewrites = std::map<std::string, FileRewriteMap>;

// A file as a scan read it: the id of the bytes read and the file's record then.
struct fileReadAs {
  std::string path;  // absolute, as the scan opened it
  std::string blob;
  FileInfo info;
};

struct scannedProject {
  std::vector<DirectoryEntry> directories;
  std::vector<FileEntry> files;
  std::vector<ProjectDocumentEntry> projectDocuments;
  std::vector<AbletonSetEntry> abletonSets;
  std::map<std::string, ableton::Manifest> manifests;  // by set path
  std::map<std::string, daw::Session> sessions;         // by document path
  FileRewrites fileRewrites;                            // by document path
  std::string sessionManifest;
  daw::Kind sourceDAW;
  std::vector<std::string> parseErrors;  // "<path>: <error>", in walk order
  std::vector<std::string> notices;      // in the order they arise
  // Status scans only: the files and folders left out because they may not be read. Their
  // paths are not known to be removed, only unknown.
  std::vector<std::string> unreadable;
  std::vector<std::string> setsTakenFromHead;  // status: unchanged sets recorded from the head unread
  // Status scans only: every file hashed, in walk order, so that a kept answer can tell later
  // whether a file still holds the bytes it was made from.
  std::vector<fileReadAs> filesRead;
};

}  // namespace store
