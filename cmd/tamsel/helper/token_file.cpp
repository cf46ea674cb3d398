/*
 * Chooses where a helper's token goes and puts it there through a temporary file that is filled,
 * synced, closed and only then renamed over the target. The first error stops the remaining
 * writing steps, and a failure after the temporary file exists also removes it, leaving the
 * earlier token in place.
 */
#include "cmd/tamsel/helper/token_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cmd/tamsel/helper/listener.h"
#include "internal/base/support_paths.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

std::string helperTokenPath(const std::string& listenedAddress) {
  // A variable that is set but empty counts as unset.
  if (const char* chosen = std::getenv("PELMO_HELPER_TOKEN_FILE"); chosen != nullptr && *chosen != '\0') return chosen;
  if (listenedAddress == kPluginHelperAddress) return base::pelmoSupportFilePath("helper-token");
  auto parts = splitHostPort(listenedAddress);
  // An address that cannot be split still gets a name of its own, from its whole text.
  if (!parts.ok()) return base::pelmoSupportFilePath("helper-token-" + listenedAddress);
  return base::pelmoSupportFilePath("helper-token-" + parts->host + "-" + parts->port);
}

base::Error writeHelperToken(const std::string& path, const std::string& token) {
  if (path.empty()) return base::Error::New(std::string("write helper token: ") + base::kNoSupportFolder);
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent part, so the current folder is used.
  if (folder.empty()) folder = ".";
  if (std::string err = base::makePerUserFolder(folder); !err.empty()) {
    return base::Error::New("create helper token folder: " + err);
  }
  // Made in the target's own folder, because rename cannot cross file systems.
  auto temp = store::createTempFile(folder, ".helper-token-", "", 0600);
  if (!temp.ok()) return base::Error::WithPrefix("write helper token: ", temp.error());
  auto fail = [&](const base::Error& err) {
    ::unlink(temp->path.c_str());
    return base::Error::WithPrefix("write helper token: ", err);
  };
  base::Error err;
  // The umask can narrow a mode given at creation; fchmod sets exactly 0600.
  if (::fchmod(temp->fd, 0600) != 0) err = base::Error::FromErrno(errno, "chmod", temp->path);
  // One write may take only part: if 40 of 64 bytes go out, the next pass offers the 24 from
  // offset 40. An interrupted call is repeated with nothing counted.
  for (size_t written = 0; !err && written < token.size();) {
    ssize_t n = ::write(temp->fd, token.data() + written, token.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = base::Error::FromErrno(errno, "write", temp->path);
    else written += static_cast<size_t>(n);
  }
  // Synced before the rename, so that after a power loss the final name does not lead to unwritten
  // contents.
  if (!err && ::fsync(temp->fd) != 0) err = base::Error::FromErrno(errno, "sync", temp->path);
  // A failure to close counts only when everything before it worked.
  if (::close(temp->fd) != 0 && !err) err = base::Error::FromErrno(errno, "close", temp->path);
  if (err) return fail(err);
  if (std::rename(temp->path.c_str(), path.c_str()) != 0) {
    return fail(base::Error::FromErrno(errno, "rename", temp->path + " " + path));
  }
  return {};
}

}  // namespace tamsel
