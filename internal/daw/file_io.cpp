/*
 * Reads and replaces whole files through plain descriptors, turning errno into errors that name
 * the operation and the path. writeFileBytes opens the target's folder and gives replaceFileAt a
 * callback that runs writeAll, so the content is complete under a temporary name before a rename
 * puts it in place. The folder must already exist by then; makeDirs is the separate step for that.
 */
#include "internal/daw/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace daw {

namespace {

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  // A negative value means that there is nothing to close; replaceFileAt uses this to take the
  // closing over.
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

base::Result<std::string> readFileBytes(const std::string& path) {
  if (hasNul(path)) return base::Error::FromErrno(EINVAL, "open", path);
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check below
  // can turn it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Error::FromErrno(errno, "stat", path);
  if (S_ISDIR(st.st_mode)) return base::Error::FromErrno(EISDIR, "read", path);
  // A FIFO or device could block or never end; only plain files are project documents.
  if (!S_ISREG(st.st_mode)) return base::Error::New("read " + path + ": not a regular file");
  std::string out;
  // The size is only a hint for the buffer. The loop reads until the end, so a file that grows or
  // reports no size is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "read", path);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

base::Error writeAll(int fd, std::string_view data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    // One write may take only part of the data, so the next continues after the bytes already
    // taken.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "write", path);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

base::Error replaceFileAt(int dirfd, const std::string& name, const std::string& shownPath, unsigned mode,
                          const std::function<base::Error(int fd)>& fill) {
  static std::atomic<uint64_t> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const uint64_t n = counter.fetch_add(1) ^ static_cast<uint64_t>(
                                                  std::chrono::steady_clock::now().time_since_epoch().count());
    temp = ".pelmo-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    // O_EXCL, not the number in the name, guarantees a new file: a taken name gives EEXIST and the
    // loop tries another, up to 100 times.
    fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) return base::Error::FromErrno(errno, "open", shownPath);
  }
  if (fd < 0) return base::Error::FromErrno(EEXIST, "open", shownPath);
  FdCloser closer{fd};
  base::Error err = fill(fd);
  if (!err) {
    // The guard is disarmed first, or it would close the same number again, which another thread
    // may have been given by then. Closing by hand lets a late write error show before the rename.
    closer.fd = -1;
    if (::close(fd) != 0) err = base::Error::FromErrno(errno, "close", shownPath);
  }
  if (!err && ::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) {
    err = base::Error::FromErrno(errno, "rename", shownPath);
  }
  // From the creation of the temporary file on, every failure ends here, so none leaves it behind.
  if (err) ::unlinkat(dirfd, temp.c_str(), 0);
  return err;
}

base::Error writeFileBytes(const std::string& path, std::string_view data, unsigned mode) {
  if (hasNul(path)) return base::Error::FromErrno(EINVAL, "open", path);
  const size_t slash = path.rfind('/');
  // "song.als" gives ".", "/song.als" gives "/" and "a/b/song.als" gives "a/b".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return base::Error::FromErrno(EISDIR, "open", path);
  const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return base::Error::FromErrno(errno, "open", folder);
  FdCloser closer{dirfd};
  return replaceFileAt(dirfd, name, path, mode, [&](int fd) { return writeAll(fd, data, path); });
}

base::Error makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  if (hasNul(path)) return base::Error::FromErrno(EINVAL, "mkdir", path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno(ENOTDIR, "mkdir", path);
  }
  // Create the ancestors first, then this folder.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // Trailing slashes are gone by now, so "a/b/" leads to "a" and not to itself. The recursion ends
  // at an existing folder, at the root or at a name without a slash.
  const size_t slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = makeDirs(parent.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // The stat below may overwrite errno. EEXIST is fine when someone else created the folder
    // after the first check.
    const int saved = errno;
    if (saved == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno(saved, "mkdir", path);
  }
  return {};
}

}  // namespace daw
