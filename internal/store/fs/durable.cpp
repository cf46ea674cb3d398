/*
 * Reads, writes and flushes the store's files so that a reader meets either the old or the new
 * content of a replaced file. The writers all end in replaceFile, which fills a temporary file in
 * the target's own folder and renames it over the target, flushing on the way if asked. Reads go
 * through FileReader, with readFileBytes adding a size cap. The remaining functions read file
 * status, flush paths written elsewhere and resolve folder paths. System failures come back as
 * errors naming the step and the path, and fault points let a step fail on demand.
 */
#include "internal/store/fs/durable.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <utility>

#include "internal/base/parallel_jobs.h"
#include "internal/base/path_text.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/fs/resolved_folders.h"
#include "internal/store/fs/store_folders.h"

namespace store {

namespace {

using platform::FaultPoint;

// Temporary names only need to be unlikely to collide; a clash is retried with a new number.
uint32_t nextTempNumber() {
  // One generator per thread, seeded separately, so concurrent writers need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator();
}

// Runs the injected fault for point, if any, as if the call itself had failed.
bool failInjected(FaultPoint point, int& err) {
  // Sets err to 0 when no fault is due, so one variable can serve several points in a row.
  err = platform::injectedFault(point);
  return err != 0;
}

// write may accept just part of the data, so the loop drops what was taken and goes on with the
// rest. An interrupted call is repeated. The fault is tested once per piece, before any byte is
// written.
base::Error writeAll(int fd, std::string_view data, const std::string& path) {
  int injected = 0;
  if (failInjected(FaultPoint::kAtomicWrite, injected)) return base::Error::FromErrno(injected, "write", path);
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "write", path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

FileInfo fileInfoFromStat(const struct stat& st) {
  FileInfo info;
  // Marks the info as filled in; a default FileInfo stays invalid.
  info.valid = true;
  info.size = static_cast<int64_t>(st.st_size);
  info.mode = st.st_mode;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
#ifdef __APPLE__
  info.mtimeSec = st.st_mtimespec.tv_sec;
  info.mtimeNsec = st.st_mtimespec.tv_nsec;
  info.ctimeSec = st.st_ctimespec.tv_sec;
  info.ctimeNsec = st.st_ctimespec.tv_nsec;
#else
  info.mtimeSec = st.st_mtim.tv_sec;
  info.mtimeNsec = st.st_mtim.tv_nsec;
  info.ctimeSec = st.st_ctim.tv_sec;
  info.ctimeNsec = st.st_ctim.tv_nsec;
#endif
  return info;
}

base::Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno, "lstat", path);
  return fileInfoFromStat(st);
}

base::Result<FileInfo> statPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno, "stat", path);
  return fileInfoFromStat(st);
}

// Any failure gives nullopt, so a missing entry and an unreadable one look the same. A negative
// dirFd is refused before the call, and that includes AT_FDCWD: name is not looked up in the
// working folder.
std::optional<FileInfo> lstatAt(int dirFd, const std::string& name) {
  struct stat st;
  if (dirFd < 0 || fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return fileInfoFromStat(st);
}

base::Result<FileInfo> fstatFd(int fd, const std::string& pathForErrors) {
  struct stat st;
  if (fstat(fd, &st) != 0) return base::Error::FromErrno(errno, "stat", pathForErrors);
  return fileInfoFromStat(st);
}

bool sameChangeTime(const FileInfo& a, const FileInfo& b) {
  // Two invalid infos do not compare as equal, although their fields may match.
  return a.valid && b.valid && a.ctimeSec == b.ctimeSec && a.ctimeNsec == b.ctimeNsec;
}

base::Error mkdirAll(const std::string& path, mode_t mode) {
  // The folder is made as a side effect of opening it; the handle itself is not kept.
  base::Result<FolderHandle> folder = openFolder(path, true, mode);
  return folder.ok() ? base::Error() : folder.error();
}

namespace {

// The new file is opened relative to the folder handle, while the returned path is built from dir
// for messages and callers. The caller owns the descriptor.
base::Result<TempFile> createTempFileIn(const FolderHandle& folder, const std::string& dir, std::string_view prefix,
                                        std::string_view suffix, mode_t mode) {
  for (;;) {
    const std::string name = std::string(prefix) + std::to_string(nextTempNumber()) + std::string(suffix);
    // O_EXCL makes the call fail on a name that already exists, a link included, so an existing
    // file is never opened or emptied.
    int fd = openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{fd, base::joinPath(dir, name)};
    if (errno == EEXIST || errno == EINTR) continue;
    return base::Error::FromErrno(errno, "open", base::joinPath(dir, name));
  }
}

}  // namespace

base::Result<TempFile> createTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                      mode_t mode) {
  // The folder must already exist, unlike in replaceFile, which creates it.
  base::Result<FolderHandle> folder = openFolder(dir, false);
  if (!folder.ok()) return folder.error();
  return createTempFileIn(*folder, dir, prefix, suffix, mode);
}

base::Error writeFileAtomically(const std::string& path, std::string_view data, mode_t mode, AtomicTempName temp) {
  // Hands the data over as a single piece, so both forms share the same steps.
  return writeFileAtomicallyFrom(path, mode, [&](const AtomicWrite& write) { return write(data); }, temp);
}

namespace durable_detail {

// Declared ahead of its definition because the writers on both sides need it. With flush false the
// steps are the same but nothing is forced to disk.
base::Error replaceFile(const std::string& path, mode_t mode, const AtomicContent& fill, AtomicTempName temp,
                        bool flush);

}  // namespace durable_detail

base::Error writeFileAtomicallyFrom(const std::string& path, mode_t mode, const AtomicContent& fill,
                                    AtomicTempName temp) {
  return durable_detail::replaceFile(path, mode, fill, temp, true);
}

base::Error writeFileUnflushed(const std::string& path, std::string_view data, mode_t mode, AtomicTempName temp) {
  return durable_detail::replaceFile(path, mode, [&](const AtomicWrite& write) { return write(data); }, temp, false);
}

// The temporary file sits in the same folder as the target, which keeps the rename within one file
// system, where it replaces the old file in one step. Until that step the target is untouched,
// whatever fails.
base::Error durable_detail::replaceFile(const std::string& path, mode_t mode, const AtomicContent& fill,
                                        AtomicTempName temp, bool flush) {
  const std::string dir = base::dirName(path);
  const std::string name = base::baseName(path);
  int injected = 0;
  if (failInjected(FaultPoint::kAtomicMkdirParent, injected)) return base::Error::FromErrno(injected, "mkdir", dir);
  // The folder is opened once and every later step works relative to it, so the file lands in
  // the folder that was checked, whatever is renamed on the way meanwhile.
  base::Result<FolderHandle> folder = openFolder(dir, true, 0755);
  if (!folder.ok()) return folder.error();

  if (failInjected(FaultPoint::kAtomicCreateTemp, injected)) {
    return base::Error::FromErrno(injected, "open",
                                  base::joinPath(dir, std::string(temp.prefix) + "0" + std::string(temp.suffix)));
  }
  base::Result<TempFile> created = createTempFileIn(*folder, dir, temp.prefix, temp.suffix, 0600);
  if (!created.ok()) return created.error();
  const int fd = created->fd;
  const std::string tmp = created->path;
  const std::string tmpName = base::baseName(tmp);

  // From here every way out closes the temporary file and removes its name.
  bool closed = false;
  // The error is built from errno before this runs, so the close and unlink here cannot change it.
  // The closed flag prevents a second close, which could hit a descriptor another thread has just
  // been given under the same number.
  auto fail = [&](base::Error err) {
    if (!closed) close(fd);
    unlinkat(folder->fd(), tmpName.c_str(), 0);
    return err;
  };

  if (failInjected(FaultPoint::kAtomicChmod, injected)) return fail(base::Error::FromErrno(injected, "chmod", tmp));
  // The mode given when a file is created is cut by the umask, but fchmod sets it exactly: 0644
  // stays 0644 even under umask 077. The mask drops file type bits, so 0100644 taken from a status
  // also becomes 0644.
  if (fchmod(fd, mode & 07777) != 0) return fail(base::Error::FromErrno(errno, "chmod", tmp));
  // fill may call the writer any number of times. An error it returns, its own or a write's,
  // abandons the temporary file.
  if (base::Error err = fill([&](std::string_view piece) { return writeAll(fd, piece, tmp); })) return fail(err);
  if (flush) {
    if (failInjected(FaultPoint::kAtomicFullSync, injected)) return fail(base::Error::FromErrno(injected, "sync", tmp));
    // The content has to reach the disk before the rename does; otherwise a power loss could leave
    // the final name on a file with missing data.
    if (int err = platform::fullSync(fd)) return fail(base::Error::FromErrno(err, "sync", tmp));
  }
  // Set before the result of close is known: a close that reports an error must not be repeated by
  // fail.
  closed = true;
  if (failInjected(FaultPoint::kAtomicClose, injected)) {
    close(fd);
    return fail(base::Error::FromErrno(injected, "close", tmp));
  }
  if (close(fd) != 0) return fail(base::Error::FromErrno(errno, "close", tmp));
  if (failInjected(FaultPoint::kAtomicRename, injected)) {
    return fail(base::Error::FromErrno(injected, "rename", tmp + " " + path));
  }
  if (renameat(folder->fd(), tmpName.c_str(), folder->fd(), name.c_str()) != 0) {
    return fail(base::Error::FromErrno(errno, "rename", tmp + " " + path));
  }
  // Readers still see the old or the new file whole, but after a power loss the unflushed content
  // may be missing.
  if (!flush) return {};
  if (failInjected(FaultPoint::kAtomicSyncDir, injected)) return base::Error::FromErrno(injected, "sync", dir);
  // Makes the rename itself last. A failure from here on does not go through fail: the temporary
  // name is gone, and the new content stays in place although the caller gets an error.
  if (int err = platform::fullSync(folder->fd())) return base::Error::FromErrno(err, "sync", dir);
  return {};
}

base::Error recordTooLarge(const std::string& path, int64_t maxBytes) {
  return base::Error::New("read " + path + ": the file is larger than the " + std::to_string(maxBytes) +
                              " bytes such a file may hold; it is damaged or was put there by something else",
                          &kRecordTooLarge);
}

base::Result<FileReader> FileReader::open(const std::string& path) {
  platform::noteRead(path);
  // Without O_NONBLOCK a pipe put where a record belongs would block the caller for good.
  base::Result<int> opened = openStoreFile(path, O_RDONLY | O_NONBLOCK);
  if (!opened.ok()) return opened.error();
  FileReader reader;
  // The reader owns the descriptor from here, so the error returns below close it through the
  // destructor.
  reader.fd_ = *opened;
  reader.path_ = path;
  struct stat st;
  if (fstat(reader.fd_, &st) != 0) return base::Error::FromErrno(errno, "stat", path);
  // A folder is not refused here; reading it fails later with the system's own error.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return base::Error::New("read " + path + ": not a regular file");
  // The size at the time of opening; the file may grow or shrink afterwards.
  reader.size_ = static_cast<int64_t>(st.st_size);
  return reader;
}

// Leaves -1 in the source, so the descriptor is closed once, by the reader that now holds it.
FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

// May deliver fewer bytes than asked; 0 means the end of the file when size is not 0.
base::Result<size_t> FileReader::read(char* out, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, out, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Error::FromErrno(errno, "read", path_);
  }
}

// Leaves the position used by read() where it was, so the two can be mixed.
base::Result<size_t> FileReader::readAt(int64_t offset, char* out, size_t size) {
  for (;;) {
    ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Error::FromErrno(errno, "read", path_);
  }
}

base::Result<std::string> readFileBytes(const std::string& path, int64_t maxBytes) {
  auto reader = FileReader::open(path);
  if (!reader.ok()) return reader.error();
  // Refuses an oversized file before memory is reserved for it. A file of exactly maxBytes is
  // accepted.
  if (reader->size() > maxBytes) return recordTooLarge(path, maxBytes);
  std::string out;
  // One block of the size the file has now: a large set grown step by step is copied again at
  // every step, each time into fresh pages, which cost more to fault in than to fill.
  out.reserve(static_cast<size_t>(std::max<int64_t>(reader->size(), 0)));
  char buffer[64 * 1024];
  for (;;) {
    auto n = reader->read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buffer, *n);
    // The size can change between the check and the reads: the cap holds for what is read too.
    if (static_cast<int64_t>(out.size()) > maxBytes) return recordTooLarge(path, maxBytes);
  }
  return out;
}

base::Error syncCloudStorageDirectory(const std::string& dir) {
  base::Result<FolderHandle> folder = openFolder(dir, false);
  if (!folder.ok()) return folder.error();
  // An injected fault takes the place of the real flush, which is then skipped.
  int err = platform::injectedFault(platform::FaultPoint::kStorageFolderSync);
  if (err == 0) err = platform::fullSync(folder->fd());
  if (err != 0) return base::Error::FromErrno(err, "sync", dir);
  return {};
}

base::Error syncWrittenPath(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting if the path turns out to be a pipe.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  int err = platform::injectedFault(platform::FaultPoint::kWrittenPathSync);
  if (err == 0) err = platform::ordinarySync(fd);
  close(fd);
  if (err != 0) return base::Error::FromErrno(err, "sync", path);
  return {};
}

base::Error syncWrittenPaths(const std::vector<std::string>& paths) {
  constexpr size_t kFlushers = 4;
  // The flushes may overlap, so nothing can rely on the order in which the paths reach the disk.
  return base::runJobsAtOnce(paths.size(), kFlushers, [&](size_t i) { return syncWrittenPath(paths[i]); });
}

base::Error flushDiskCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  // Goes through fullSync, where syncWrittenPath uses ordinarySync.
  int err = platform::fullSync(fd);
  close(fd);
  if (err != 0) return base::Error::FromErrno(err, "sync", path);
  return {};
}

base::Result<std::string> absDir(const std::string& path) {
  // A folder already held is returned as given, without asking the file system again.
  if (resolvedFolderHeld(path)) return path;
  const std::string given = path.empty() ? std::string(".") : path;
  base::Result<std::string> abs = base::absPath(given);
  if (!abs.ok()) return abs.error();
  struct stat st;
  // stat follows links, so a link to a folder is accepted. An empty path has become "." by now and
  // means the working folder.
  if (stat(abs->c_str(), &st) != 0) return base::Error::FromErrno(errno, "stat", given);
  if (!S_ISDIR(st.st_mode)) return base::Error::New(given + " is not a directory");
  return *abs;
}

// Resolves links in the part of a path that exists and appends the rest unchanged. If /a/link
// points to /b and holds no "new", then /a/link/new/x fails twice in realpath, /a/link gives /b,
// and the result is /b/new/x.
std::string resolveExistingAncestors(const std::string& path) {
  std::string clean = base::cleanPath(path);
  if (std::optional<std::string> known = heldFolderRealPath(clean)) return *known;
  char resolved[PATH_MAX];
  if (realpath(clean.c_str(), resolved) != nullptr) {
    // Just full resolutions are handed on to be kept; a path with a missing end is worked out
    // again on the next call.
    keepHeldFolderRealPath(clean, resolved);
    return resolved;
  }
  std::string parent = base::dirName(clean);
  // A path that is its own parent, such as "/", ends the recursion.
  if (parent == clean) return clean;
  return base::joinPath(resolveExistingAncestors(parent), base::baseName(clean));
}

}  // namespace store
