// The few platform calls the store's durability rests on, in one place so that the macOS and
// Linux forms sit side by side and tests can make any single step fail on demand (the tests
// run as root, where permission bits cannot provoke write failures).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace store::platform {

// Points where a test can inject a failure. Each names one system call of a store operation.
enum class FaultPoint {
  kAtomicMkdirParent,  // creating the parent folder of an atomically written file
  kAtomicCreateTemp,   // creating the temporary file
  kAtomicChmod,        // setting the temporary file's permission bits
  kAtomicWrite,        // writing the data
  kAtomicFullSync,     // full flush of the temporary file
  kAtomicClose,        // closing the temporary file
  kAtomicRename,       // renaming the temporary file over the target
  kAtomicSyncDir,      // full flush of the target's folder
  kMoveRename,         // the rename that tries to move a project item in one step
  kCopyWrite,          // a write of a streamed file copy
  kHashedCopyWrite,    // a write of a copy made while its source is hashed (a restored file)
  kMoveRemoveSource,   // removing the source after a copied move
  kCloneFile,          // cloning a file's blocks into a new file
  kWrittenPathSync,    // the ordinary flush of one written file or folder
  kDownloadSync,       // the flush of a downloaded object before it is moved into place
  kStorageFolderSync,  // the flush of a folder of the snapshot library or the object cache
  kDownloadFolderSync, // the flush of a folder a downloaded object was moved into, or of its parent
};

// A hook returns the errno value to fail the call with, or 0 to let it run. Only tests set one.
using FaultHook = std::function<int(FaultPoint)>;
void setFaultHook(FaultHook hook);
// The errno to inject at this point, 0 when none (always 0 without a hook).
int injectedFault(FaultPoint point);

// Sets a hook for one scope and removes it again.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook) { setFaultHook(std::move(hook)); }
  ~ScopedFaultHook() { setFaultHook(nullptr); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

// A hook told the path of every store file about to be opened for reading (records, refs,
// configs), whether or not it exists. Only tests set one, to count what an operation reads.
using ReadHook = std::function<void(const std::string& path)>;
void setReadHook(ReadHook hook);
void noteRead(const std::string& path);

// Sets a read hook for one scope and removes it again.
class ScopedReadHook {
 public:
  explicit ScopedReadHook(ReadHook hook) { setReadHook(std::move(hook)); }
  ~ScopedReadHook() { setReadHook(nullptr); }
  ScopedReadHook(const ScopedReadHook&) = delete;
  ScopedReadHook& operator=(const ScopedReadHook&) = delete;
};

// Flushes the file's data and metadata all the way to the medium: F_FULLFSYNC on macOS (the
// ordinary fsync there only reaches the drive's cache), falling back to fsync where the volume
// refuses it; fsync on Linux. Retries while interrupted. Returns 0 or an errno value.
int fullSync(int fd);
// The ordinary flush (fsync), retried while interrupted. Returns 0 or an errno value.
int ordinarySync(int fd);
// Starts writing the range of the file to the medium without waiting (Linux; nothing elsewhere),
// so a flush that follows waits for less. Durability still rests on that flush.
void startWriteback(int fd, int64_t offset, int64_t length);
// open(2) that never follows a symbolic link in the last component and never leaks the
// descriptor into child processes. Returns the descriptor or -1 with errno set.
int openNoFollow(const char* path, int flags, mode_t mode = 0);
// Renames from over to only when to does not exist (fails with EEXIST otherwise). Returns 0 or
// an errno value; ENOTSUP/EINVAL/ENOSYS mean the volume cannot do it atomically.
int renameNoReplace(const char* from, const char* to);
// Creates destination as a clone of the regular file source: the two share their blocks until
// either is written, so nothing is copied (FICLONE on Linux, clonefile on macOS). Returns 0 or
// an errno value; EEXIST when destination exists. Any other failure (the volume cannot clone,
// the two are on different volumes) leaves no destination, and the caller copies instead.
// Never a hard link: a file edited in place would change its twin.
int cloneNewFile(const char* source, const char* destination);

}  // namespace store::platform
