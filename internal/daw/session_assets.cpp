#include "internal/daw/session_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/daw/file_io.h"

namespace daw {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr size_t kCopyBufferSize = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string joinPath(const std::string& folder, std::string_view rel) {
  if (folder.empty()) return std::string(rel);
  if (folder.back() == '/') return folder + std::string(rel);
  return folder + "/" + std::string(rel);
}

// The asset's path made clean and relative to the destination, or nothing when it would leave
// the destination or names the destination itself. A leading "/" is dropped, so an absolute
// path lands inside the destination.
std::optional<std::string> confinedPath(std::string_view assetPath) {
  size_t start = 0;
  while (start < assetPath.size() && assetPath[start] == '/') ++start;
  std::string rel = base::cleanPath(assetPath.substr(start));
  if (rel == "." || rel == ".." || rel.starts_with("../")) return std::nullopt;
  return rel;
}

std::vector<std::string> splitPath(const std::string& rel) {
  std::vector<std::string> elements;
  size_t from = 0;
  while (from <= rel.size()) {
    size_t slash = rel.find('/', from);
    if (slash == std::string::npos) slash = rel.size();
    elements.push_back(rel.substr(from, slash - from));
    from = slash + 1;
  }
  return elements;
}

// Opens the parent folder of the target inside root, creating missing folders on the way and
// refusing any element that is a symbolic link.
base::Result<Fd> openParent(Fd root, const std::string& folder, const std::vector<std::string>& elements) {
  Fd dir = std::move(root);
  std::string shown = folder;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    shown = joinPath(shown, elements[i]);
    if (::mkdirat(dir.get(), elements[i].c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return base::Error::FromErrno(errno, "mkdir", shown);
    }
    Fd next(::openat(dir.get(), elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return base::Error::FromErrno(errno, "mkdir", shown);
    dir = std::move(next);
  }
  return dir;
}

base::Result<Fd> openSource(const std::string& path) {
  if (hasNul(path)) return base::Error::FromErrno(EINVAL, "open", path);
  // Non-blocking so that a FIFO in the source's place cannot hang the copy; regular files
  // ignore the flag.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return base::Error::FromErrno(errno, "open", path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return base::Error::FromErrno(errno, "stat", path);
  if (S_ISDIR(st.st_mode)) return base::Error::FromErrno(EISDIR, "read", path);
  if (!S_ISREG(st.st_mode)) return base::Error::New("read " + path + ": not a regular file");
  return fd;
}

base::Error copyStream(int from, const std::string& fromPath, int to, const std::string& toPath) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "read", fromPath);
    }
    if (n == 0) return {};
    if (auto err = writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(n)), toPath)) return err;
  }
}

base::Error copyAsset(const std::string& folder, const Asset& asset) {
  const std::optional<std::string> rel = confinedPath(asset.Path);
  if (!rel) {
    return base::Error::New("asset " + base::quote(asset.Path) + " is not a path inside the project folder " +
                            base::quote(folder));
  }
  const std::string target = joinPath(folder, *rel);
  if (hasNul(target)) return base::Error::FromErrno(EINVAL, "open", target);
  const std::vector<std::string> elements = splitPath(*rel);

  // The destination is the caller's own folder: it is created when missing, like every folder
  // below it, and an empty text names the working folder.
  const std::string openedFolder = folder.empty() ? "." : folder;
  if (auto err = makeDirs(openedFolder, kFolderMode)) return err;
  Fd root(::open(openedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return base::Error::FromErrno(errno, "open", openedFolder);
  auto parent = openParent(std::move(root), folder, elements);
  if (!parent.ok()) return parent.error();

  auto source = openSource(asset.SourcePath);
  if (!source.ok()) return source.error();
  // The copy replaces the target only once it is complete: a failed copy (a full disk) leaves
  // an existing file as it was, and a link in the target's place is replaced, not written through.
  return replaceFileAt(parent->get(), elements.back(), target, kFileMode,
                       [&](int out) { return copyStream(source->get(), asset.SourcePath, out, target); });
}

}  // namespace

base::Error CopySessionAssets(const std::string& folder, const Session& session) {
  for (const Asset& asset : session.Assets) {
    if (asset.SourcePath.empty() || asset.Path.empty()) continue;
    if (auto err = copyAsset(folder, asset)) return err;
  }
  return {};
}

}  // namespace daw
