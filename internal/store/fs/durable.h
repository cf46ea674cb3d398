// Durable writes and JSON records of the store.
//
// A record file is always either its old content or its complete new content, also after a
// power loss: it is written to a temporary file in the same folder, flushed to the medium,
// renamed over the target, and the folder is flushed. Every persistent record goes through
// writeFileAtomically; JSON records through writeJSON/readJSON, whose serialisation is a file
// format (content identifiers hash the same bytes).
//
// Inside a store folder (".tamsel") every helper here reaches folders and files without following
// a link (store_folders.h), so a link planted in the store can never redirect a write.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace store {

// The status of one file-system entry, from lstat/stat/fstat.
struct FileInfo {
  bool valid = false;  // false when no status record was taken (a default value)
  int64_t size = 0;
  mode_t mode = 0;  // type and permission bits as st_mode
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  int64_t ctimeSec = 0;
  int64_t ctimeNsec = 0;

  bool isDir() const { return valid && S_ISDIR(mode); }
  bool isRegular() const { return valid && S_ISREG(mode); }
  bool isSymlink() const { return valid && S_ISLNK(mode); }
  mode_t perm() const { return mode & 07777; }
};

FileInfo fileInfoFromStat(const struct stat& st);
// Status without following a final symbolic link; errors as Error::FromErrno("lstat", path).
base::Result<FileInfo> lstatPath(const std::string& path);
// Status following symbolic links; errors as Error::FromErrno("stat", path).
base::Result<FileInfo> statPath(const std::string& path);
base::Result<FileInfo> fstatFd(int fd, const std::string& pathForErrors);
// Status of the entry name of the open folder dirFd, without following a final link; nullopt when
// it cannot be taken (gone, unreadable, or no folder open).
std::optional<FileInfo> lstatAt(int dirFd, const std::string& name);

// True only when both records carry a status and their change times are equal to the
// nanosecond.
bool sameChangeTime(const FileInfo& a, const FileInfo& b);

// The name of an atomic write's temporary file: prefix + random decimal number + suffix. Only a
// write killed before its rename leaves one; Init sweeps stale ones of both kinds from the store
// folder (temporary_files.h).
struct AtomicTempName {
  std::string_view prefix;
  std::string_view suffix;
};
// The store's records: ".pelmo-<n>.tmp".
inline constexpr AtomicTempName kRecordTempName{".pelmo-", ".tmp"};
// The cloud layer's compact records (remote.json, cloud-storage.json, ...): ".cloud-storage-<n>".
inline constexpr AtomicTempName kCloudRecordTempName{".cloud-storage-", ""};

// Replaces the file at path with exactly data, permission bits exactly mode (not reduced by the
// umask). On any failure before the rename the old file is untouched and no temporary file is
// left; a failure of the final folder flush leaves the new content and is still reported.
base::Error writeFileAtomically(const std::string& path, std::string_view data, mode_t mode,
                                AtomicTempName temp = kRecordTempName);
// The same, with the content handed over piece by piece by fill through its write (a record too
// large to hold whole); an error of fill or of a write leaves the old file untouched.
using AtomicWrite = std::function<base::Error(std::string_view piece)>;
using AtomicContent = std::function<base::Error(const AtomicWrite& write)>;
base::Error writeFileAtomicallyFrom(const std::string& path, mode_t mode, const AtomicContent& fill,
                                    AtomicTempName temp = kRecordTempName);
// writeFileAtomically without its flushes: a reader never meets a part-written file, but after a
// power loss the file may hold its old content, the new, or nothing usable. Only for what is shown
// to the producer and may be lost, never for what a recovery reads.
base::Error writeFileUnflushed(const std::string& path, std::string_view data, mode_t mode,
                               AtomicTempName temp = kRecordTempName);

// Creates path and any missing parents with mode (reduced by the umask); an existing folder is
// success, an existing non-folder fails with "mkdir <path>: not a directory".
base::Error mkdirAll(const std::string& path, mode_t mode);

// A new file created exclusively in dir as prefix + random decimal number + suffix (a new number
// is drawn while the name exists), opened read-write without following links. The caller closes
// fd and removes path.
struct TempFile {
  int fd = -1;
  std::string path;
};
base::Result<TempFile> createTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                      mode_t mode);

// What the store reads whole is capped by its kind, so a damaged or hostile file (a ref of
// megabytes, a sparse record of gigabytes) is refused with a clear error before it fills memory.
inline constexpr int64_t kRefMaxBytes = int64_t{4} << 10;         // a ref is one checkpoint id on a line
inline constexpr int64_t kRecordMaxBytes = int64_t{64} << 20;     // checkpoint records and every other record
inline constexpr int64_t kManifestMaxBytes = int64_t{256} << 20;  // stored set and session models
inline constexpr int64_t kSetFileMaxBytes = int64_t{1} << 30;     // a set file read whole, as the set reader's cap
inline constexpr base::ErrorKind kRecordTooLarge{"file too large for its kind"};

// The error of a file larger than its kind may be (kRecordTooLarge).
base::Error recordTooLarge(const std::string& path, int64_t maxBytes);

// Reads a whole file of at most maxBytes; a larger one fails with kRecordTooLarge.
base::Result<std::string> readFileBytes(const std::string& path, int64_t maxBytes = kRecordMaxBytes);

// A store file read a piece at a time, for records too large to hold twice (set models); opened
// as readFileBytes opens it, without following links.
class FileReader {
 public:
  static base::Result<FileReader> open(const std::string& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader();
  // Up to size bytes; 0 at the end of the file.
  base::Result<size_t> read(char* out, size_t size);
  // Up to size bytes from offset, leaving the position of read() where it is.
  base::Result<size_t> readAt(int64_t offset, char* out, size_t size);
  int64_t size() const { return size_; }

 private:
  FileReader() = default;
  int fd_ = -1;
  std::string path_;
  int64_t size_ = 0;
};

// Writes value as two-space indented JSON plus one newline, atomically, mode 0644. A value that
// cannot be serialised fails before anything is written.
template <class T>
base::Error writeJSON(const std::string& path, const T& value) {
  base::Result<std::string> text = base::json::marshal(value, base::json::Style::Indented);
  if (!text.ok()) return text.error();
  std::string data = std::move(text).value();
  data.push_back('\n');
  return writeFileAtomically(path, data, 0644);
}

// Reads one JSON record. On failure out is left empty (a default T) and the read error (the
// not-found kind for a missing file) or the parse error, "decode <path>: ...", is returned.
template <class T>
base::Error readJSON(const std::string& path, T& out, int64_t maxBytes = kRecordMaxBytes) {
  out = T{};
  base::Result<std::string> data = readFileBytes(path, maxBytes);
  if (!data.ok()) return data.error();
  base::Result<T> value = base::json::unmarshal<T>(*data);
  // The reader's sentence names no file; a damaged record must say which one it is.
  if (!value.ok()) return base::Error::WithPrefix("decode " + path + ": ", value.error());
  out = std::move(value).value();
  return {};
}

// Exact-match forms for other path types, so a record's readJSON(const Value&, T&) is never
// chosen by converting the path into a JSON value.
template <class T>
base::Error readJSON(const char* path, T& out) {
  return readJSON(std::string(path), out);
}
template <class T>
base::Error readJSON(const std::filesystem::path& path, T& out) {
  return readJSON(path.string(), out);
}

// Full flush of a folder: makes renames and new entries in it durable.
base::Error syncCloudStorageDirectory(const std::string& dir);
// Ordinary flush of a written file or folder (restores batch these, then flushDiskCache once).
base::Error syncWrittenPath(const std::string& path);
// syncWrittenPath of every path, several at once: each flush mostly waits for the disk, and
// waits side by side share the journal's commits. Every path is flushed unless one fails first;
// the failure of the earliest failed path in the list is returned.
base::Error syncWrittenPaths(const std::vector<std::string>& paths);
// A full flush through path, which pushes the whole volume's write cache to the medium.
base::Error flushDiskCache(const std::string& path);

// The absolute, cleaned form of a folder path ("" means "."); no links are resolved. Fails with
// the system's error when it does not exist, or "<path> is not a directory". A folder an open
// operation resolved already (resolved_folders.h) is answered as it is, without a look.
base::Result<std::string> absDir(const std::string& path);

// The path with the links of its longest existing ancestor resolved; the rest joined on as given.
// A folder an open operation holds is resolved once for it (resolved_folders.h).
std::string resolveExistingAncestors(const std::string& path);

}  // namespace store
