#include "internal/daw/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace daw {

namespace {

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

base::Result<std::string> readFileBytes(const std::string& path) {
  if (hasNul(path)) return base::Error::FromErrno(EINVAL, "open", path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Error::FromErrno(errno, "stat", path);
  if (S_ISDIR(st.st_mode)) return base::Error::FromErrno(EISDIR, "read", path);
  // A FIFO or device could block or never end; only plain files are project documents.
  if (!S_ISREG(st.st_mode)) return base::Error::New("read " + path + ": not a regular file");
  std::string out;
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

base::Error writeFileBytes(const std::string& path, std::string_view data, unsigned mode) {
  if (hasNul(path)) return base::Error::FromErrno(EINVAL, "open", path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  FdCloser closer{fd};
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "write", path);
    }
    done += static_cast<size_t>(n);
  }
  closer.fd = -1;
  if (::close(fd) != 0) return base::Error::FromErrno(errno, "close", path);
  return {};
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
  const size_t slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = makeDirs(parent.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int saved = errno;
    if (saved == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno(saved, "mkdir", path);
  }
  return {};
}

}  // namespace daw
