#include "cmd/tamsel/update/bundle_archive.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <optional>
#include <vector>

#include "internal/base/gzip.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

namespace {

constexpr size_t kBlock = 512;
// Far above any plug-in bundle; bounds what a damaged archive can make us write.
constexpr uint64_t kUnpackedLimit = uint64_t{8} << 30;
constexpr size_t kMetadataLimit = 1 << 20;  // a long name or a pax header

base::Error unsafe(const std::string& message) { return base::Error::New("unsafe plug-in archive: " + message, &kUnsafeArchive); }
base::Error damaged(const std::string& message) { return base::Error::New("damaged plug-in archive: " + message); }

// A field of the header as text, up to its first NUL.
std::string_view cField(const char* header, size_t offset, size_t size) {
  std::string_view f(header + offset, size);
  return f.substr(0, f.find('\0'));
}

std::optional<uint64_t> octal(const char* header, size_t offset, size_t size) {
  std::string_view f(header + offset, size);
  uint64_t value = 0;
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool any = false;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + uint64_t(f[i] - '0');
    any = true;
  }
  for (; i < f.size(); ++i) {
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  }
  return any ? std::optional(value) : std::nullopt;
}

bool checksumMatches(const char* header) {
  std::optional<uint64_t> stored = octal(header, 148, 8);
  if (!stored) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? uint64_t(' ') : uint64_t(static_cast<unsigned char>(header[i]));
  return sum == *stored;
}

// The entry's path split into its elements, with "." elements and a trailing "/" dropped; an
// error for an absolute path, "..", or a path outside the bundle.
base::Result<std::vector<std::string>> entryElements(std::string_view name, std::string_view bundleName) {
  if (name.empty()) return unsafe("an entry has no name");
  if (name.front() == '/') return unsafe("absolute path " + std::string(name));
  if (name.find('\0') != std::string_view::npos) return unsafe("an entry name holds a NUL byte");
  std::vector<std::string> elements;
  for (size_t start = 0; start <= name.size();) {
    size_t slash = name.find('/', start);
    std::string_view element = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (element == "..") return unsafe("path " + std::string(name) + " leaves the bundle");
    if (!element.empty() && element != ".") elements.emplace_back(element);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (elements.empty() || elements.front() != bundleName) {
    return unsafe("entry " + std::string(name) + " is not inside " + std::string(bundleName));
  }
  return elements;
}

// The "path" record of a pax extended header ("<length> <key>=<value>\n" records).
std::optional<std::string> paxPath(std::string_view data) {
  std::optional<std::string> path;
  while (!data.empty()) {
    size_t space = data.find(' ');
    if (space == std::string_view::npos) return path;
    size_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9' || length > kMetadataLimit) return path;
      length = length * 10 + size_t(c - '0');
    }
    if (length <= space + 1 || length > data.size()) return path;
    std::string_view record = data.substr(space + 1, length - space - 2);  // without the newline
    if (record.starts_with("path=")) path = std::string(record.substr(5));
    data.remove_prefix(length);
  }
  return path;
}

class ArchiveReader {
 public:
  ArchiveReader(const store::Context& context, int fd, const std::string& path)
      : context_(context), gzip_(base::fdSource(fd, path), kUnpackedLimit) {}

  // Exactly n bytes, or an error (a short archive is damaged).
  base::Error readExact(char* out, size_t n) {
    while (n > 0) {
      if (base::Error err = context_.err()) return err;
      auto got = gzip_.read(out, n);
      if (!got.ok()) return got.error();
      if (*got == 0) return damaged("it ends inside an entry");
      out += *got;
      n -= *got;
    }
    return {};
  }
  // The entry's data (padded to whole blocks), handed on in pieces.
  template <class Sink>
  base::Error readData(uint64_t size, Sink&& sink) {
    char buffer[1 << 16];
    uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    for (uint64_t done = 0; done < padded;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, padded - done));
      if (base::Error err = readExact(buffer, n)) return err;
      size_t useful = static_cast<size_t>(std::min<uint64_t>(n, size > done ? size - done : 0));
      if (base::Error err = sink(std::string_view(buffer, useful))) return err;
      done += n;
    }
    return {};
  }
  base::Result<std::string> readMetadata(uint64_t size) {
    if (size > kMetadataLimit) return damaged("an extended header is too large");
    std::string text;
    base::Error err = readData(size, [&](std::string_view piece) {
      text.append(piece);
      return base::Error();
    });
    if (err) return err;
    return text;
  }

 private:
  const store::Context& context_;
  base::GzipReader gzip_;
};

base::Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::FromErrno(errno, "write", path);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The name an entry's header gives (a long name comes in a record of its own before it).
std::string headerName(const char* header) {
  // Only POSIX ustar has the name prefix; the old GNU form keeps times in those bytes.
  bool posix = std::string_view(header + 257, 6) == std::string_view("ustar\0", 6);
  std::string_view prefix = posix ? cField(header, 345, 155) : std::string_view();
  return std::string(prefix) + (prefix.empty() ? "" : "/") + std::string(cField(header, 0, 100));
}

// Writes the `size` bytes of file entry `name` into a new file at `path` (never one that exists:
// an entry that appears twice is refused), executable when the entry's mode says so, and flushes
// it.
base::Error writeFileEntry(ArchiveReader& reader, const char* header, uint64_t size, const std::string& name,
                           const std::string& path) {
  std::optional<uint64_t> mode = octal(header, 100, 8);
  mode_t perm = (mode && (*mode & 0111)) ? 0755 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) {
    if (errno == EEXIST) return unsafe("entry " + name + " appears twice");
    return base::Error::FromErrno(errno, "open", path);
  }
  base::Error err = reader.readData(size, [&](std::string_view piece) { return writeAll(fd, piece, path); });
  if (!err && ::fchmod(fd, perm) != 0) err = base::Error::FromErrno(errno, "chmod", path);
  if (!err && ::fsync(fd) != 0) err = base::Error::FromErrno(errno, "fsync", path);
  if (::close(fd) != 0 && !err) err = base::Error::FromErrno(errno, "close", path);
  return err;
}

// Every folder made here holds new entries: each is flushed so the bundle is whole on disk before
// it replaces the installed one.
base::Error flushFolders(const std::set<std::string>& folders, const std::string& dest) {
  for (const std::string& folder : folders) {
    if (::chmod(folder.c_str(), 0755) != 0) return base::Error::FromErrno(errno, "chmod", folder);
    if (base::Error err = store::syncWrittenPath(folder)) return err;
  }
  return store::syncWrittenPath(dest);
}

}  // namespace

base::Error unpackBundleArchive(const store::Context& context, const std::string& archivePath, const std::string& dest,
                                std::string_view bundleName, std::string_view folderName) {
  int archiveFd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (archiveFd < 0) return base::Error::FromErrno(errno, "open", archivePath);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{archiveFd};
  ArchiveReader reader(context, archiveFd, archivePath);

  std::set<std::string> folders;  // made here: permissions set and flushed at the end
  auto ensureFolder = [&](const std::string& path) {
    if (base::Error err = store::mkdirAll(path, 0755)) return err;
    folders.insert(path);
    return base::Error();
  };
  std::optional<std::string> longName;
  char header[kBlock];
  for (;;) {
    if (base::Error err = reader.readExact(header, kBlock)) return err;
    if (std::all_of(header, header + kBlock, [](char c) { return c == 0; })) break;  // end of archive
    if (!checksumMatches(header)) return damaged("a header checksum does not match");
    std::optional<uint64_t> size = octal(header, 124, 12);
    if (!size) return damaged("an entry size cannot be read");
    char type = header[156];

    if (type == 'x' || type == 'L') {
      auto text = reader.readMetadata(*size);
      if (!text.ok()) return text.error();
      longName = type == 'L' ? std::optional(std::string(cField(text->data(), 0, text->size()))) : paxPath(*text);
      continue;
    }
    if (type == 'g') {  // global pax records carry nothing we use
      if (auto skipped = reader.readMetadata(*size); !skipped.ok()) return skipped.error();
      continue;
    }

    const std::string name = longName ? std::move(*longName) : headerName(header);
    longName.reset();
    if (type == '1' || type == '2' || type == 'K') return unsafe("link " + name + " in the archive");
    if (type != '0' && type != '\0' && type != '5') return unsafe("entry " + name + " is not a file or a folder");
    auto elements = entryElements(name, bundleName);
    if (!elements.ok()) return elements.error();
    elements->front() = std::string(folderName);

    // Parents are made as folders; an entry never passes through a file or a link, since only
    // folders and files are ever created here.
    std::string path = dest;
    for (size_t i = 0; i + 1 < elements->size(); ++i) {
      path += "/" + (*elements)[i];
      if (base::Error err = ensureFolder(path)) return err;
    }
    path += "/" + elements->back();
    if (type == '5') {
      if (*size != 0) return damaged("folder " + name + " has data");
      if (base::Error err = ensureFolder(path)) return err;
      continue;
    }
    if (elements->size() == 1) return unsafe(std::string(bundleName) + " is a file, not a bundle folder");
    if (base::Error err = writeFileEntry(reader, header, *size, name, path)) return err;
  }
  if (folders.empty()) return unsafe("it holds no " + std::string(bundleName));
  return flushFolders(folders, dest);
}

}  // namespace tamsel
