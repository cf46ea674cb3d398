// Hashing the files of a scan on a few worker threads through the process's file-hash cache and,
// when a checkpoint is saved, copying each new content into the project snapshot library while
// it is hashed. An unchanged file whose object is already stored and intact is not copied again.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/scan/file_state_index.h"

namespace store {

// Library folders that received objects during a scan and still owe their flush. A scan flushes
// each folder once after all its workers are done, before anything that names the objects is
// written, instead of once per object: one flush then makes every rename before it durable.
class LibraryFolderFlushes {
 public:
  void add(const std::string& folder);
  base::Error flush();

 private:
  std::mutex mu_;
  std::set<std::string> folders_;
};

// The number of hashing workers for a scan of jobCount files.
int snapshotHashWorkers(size_t jobCount, bool storing);

// One result per job, in job order.
// With deferred, the folder flushes are left to the caller (see LibraryFolderFlushes). When
// storing, parent is the head checkpoint already read (read from the store when null).
// With known, a job whose walk record is the one known for its path is not read (when storing,
// its object is taken as stored when the library's file kept its known record, else checked),
// and what the jobs' reads found is learned into it; when storing, paths no job has are dropped.
std::vector<snapshotFileResult> hashSnapshotFiles(const std::string& projectFolder,
                                                  const std::vector<snapshotFileJob>& jobs, bool storing,
                                                  LibraryFolderFlushes* deferred = nullptr,
                                                  const Commit* parent = nullptr, FileStateIndex* known = nullptr);

struct StoredSnapshotFile {
  std::string blob;
  FileInfo info;
  bool read = false;  // the file's content was read for this answer
};
// Stores the file's content in the project library (unless an intact object with the expected
// id, or its actual id, is already there) and returns its id and the state it was read in.
base::Result<StoredSnapshotFile> storeSnapshotFile(const std::string& projectFolder, const std::string& absPath,
                                                   const std::string& expectedID,
                                                   LibraryFolderFlushes* deferred = nullptr);

// The object is in the project library and its bytes hash to its id.
bool reusableSnapshotObject(const std::string& projectFolder, const std::string& id);

// With storing, stores the file (storeSnapshotFile with the cache's hint); otherwise only hashes
// it, allowing the cache's recent answer, for the file's version in seen when the caller has
// just taken its record (fileCache::hashWithStatus).
base::Result<StoredSnapshotFile> hashFileAndMaybeStore(const std::string& projectFolder, const std::string& path,
                                                       bool storing, const FileInfo* seen = nullptr);

}  // namespace store
