#include "cmd/tamsel/helper/http/token_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "cmd/tamsel/helper/http/listener.h"
#include "internal/base/path_text.h"
#include "internal/base/support_paths.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

namespace {

constexpr std::string_view kAddressTokenPrefix = "helper-token-";

// Takes the file at path away when it is still the file seen (same device and inode): renamed to
// a name of this process first, so a newer helper's file that replaced it meanwhile is never the
// one removed; such a file is put back when nothing took its place since.
void removeIfStill(const std::string& path, const struct stat& seen) {
  static std::atomic<unsigned> counter{0};
  const std::string aside = (std::filesystem::path(path).parent_path() /
                             (".helper-token-ended-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                                .string();
  if (std::rename(path.c_str(), aside.c_str()) != 0) return;
  struct stat now {};
  const bool same = ::lstat(aside.c_str(), &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
  // link fails when yet another file took the name: that one is newer still.
  if (!same) (void)::link(aside.c_str(), path.c_str());
  ::unlink(aside.c_str());
}

// Whether a connection to the loopback address is refused: nothing listens there. A host that is
// not a loopback address literal, or any other outcome, answers false.
bool nothingListensOn(const std::string& host, std::string_view portText) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) return false;
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return false;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool refused = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == ECONNREFUSED) {
      refused = true;
    } else if (errno == EINPROGRESS) {
      // Loopback answers at once; a listener whose queue is full is alive all the same.
      pollfd wait{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      if (::poll(&wait, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0) {
        refused = error == ECONNREFUSED;
      }
    }
  }
  ::close(fd);
  return refused;
}

}  // namespace

std::string helperTokenPath(const std::string& listenedAddress) {
  if (const char* chosen = std::getenv("PELMO_HELPER_TOKEN_FILE"); chosen != nullptr && *chosen != '\0') return chosen;
  if (listenedAddress == kPluginHelperAddress) return base::pelmoSupportFilePath("helper-token");
  auto parts = splitHostPort(listenedAddress);
  if (!parts.ok()) return base::pelmoSupportFilePath("helper-token-" + listenedAddress);
  return base::pelmoSupportFilePath("helper-token-" + parts->host + "-" + parts->port);
}

base::Error writeHelperToken(const std::string& path, const std::string& token) {
  if (path.empty()) return base::Error::New(std::string("write helper token: ") + base::kNoSupportFolder);
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (std::string err = base::makePerUserFolder(folder); !err.empty()) {
    return base::Error::New("create helper token folder: " + err);
  }
  auto temp = store::createTempFile(folder, ".helper-token-", "", 0600);
  if (!temp.ok()) return base::Error::WithPrefix("write helper token: ", temp.error());
  auto fail = [&](const base::Error& err) {
    ::unlink(temp->path.c_str());
    return base::Error::WithPrefix("write helper token: ", err);
  };
  base::Error err;
  if (::fchmod(temp->fd, 0600) != 0) err = base::Error::FromErrno(errno, "chmod", temp->path);
  for (size_t written = 0; !err && written < token.size();) {
    ssize_t n = ::write(temp->fd, token.data() + written, token.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = base::Error::FromErrno(errno, "write", temp->path);
    else written += static_cast<size_t>(n);
  }
  if (!err && ::fsync(temp->fd) != 0) err = base::Error::FromErrno(errno, "sync", temp->path);
  // A failure to close counts only when everything before it worked.
  if (::close(temp->fd) != 0 && !err) err = base::Error::FromErrno(errno, "close", temp->path);
  if (err) return fail(err);
  if (std::rename(temp->path.c_str(), path.c_str()) != 0) {
    return fail(base::Error::FromErrno(errno, "rename", temp->path + " " + path));
  }
  return {};
}

bool isAddressTokenFile(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string own = base::pelmoSupportFilePath(std::string(kAddressTokenPrefix));
  return !own.empty() && file.parent_path() == std::filesystem::path(own).parent_path() &&
         file.filename().string().starts_with(kAddressTokenPrefix) && file.filename().string().size() > kAddressTokenPrefix.size();
}

namespace {

// Whether path is a regular file (not followed through a link) holding exactly token; `seen` is
// the file that was read.
bool holdsToken(const std::string& path, const std::string& token, struct stat& seen) {
  if (path.empty() || token.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string held(token.size() + 1, '\0');
  const bool ours = ::fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode) &&
                    ::pread(fd, held.data(), held.size(), 0) == static_cast<ssize_t>(token.size()) &&
                    held.compare(0, token.size(), token) == 0;
  ::close(fd);
  return ours;
}

}  // namespace

void removeHelperToken(const std::string& path, const std::string& token) {
  struct stat seen {};
  if (holdsToken(path, token, seen)) removeIfStill(path, seen);
}

base::Error keepHelperToken(const std::string& path, const std::string& token) {
  struct stat seen {};
  if (path.empty() || token.empty() || holdsToken(path, token, seen)) return {};
  return writeHelperToken(path, token);
}

int sweepEndedHelperTokens(const std::string& ownPath) {
  const std::string any = base::pelmoSupportFilePath(std::string(kAddressTokenPrefix));
  if (any.empty()) return 0;
  const std::string folder = base::dirName(any);
  base::Result<std::vector<std::string>> names = store::sortedDirectoryNames(folder);
  if (!names.ok()) return 0;
  int removed = 0;
  for (const std::string& name : *names) {
    const std::string path = base::joinPath(folder, name);
    if (path == ownPath || !isAddressTokenFile(path)) continue;
    // helper-token-<host>-<port>: the host may hold "-" only in a form no loopback address has.
    const size_t dash = name.rfind('-');
    if (dash <= kAddressTokenPrefix.size()) continue;
    const std::string host = name.substr(kAddressTokenPrefix.size(), dash - kAddressTokenPrefix.size());
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) continue;
    if (!nothingListensOn(host, std::string_view(name).substr(dash + 1))) continue;
    removeIfStill(path, seen);
    ++removed;
  }
  return removed;
}

}  // namespace tamsel
