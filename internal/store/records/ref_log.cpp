/*
 * Maintains one append-only text file of checkpoint identifiers per idea. An append validates the
 * idea id, makes the folder, looks at the file's last byte to build the line, writes it fully and
 * syncs before reporting success. Reading splits the file into lines and keeps only the
 * well-formed identifiers, which is what makes torn lines harmless.
 */
#include "internal/store/records/ref_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/records/object_id.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/fs/store_folders.h"

namespace store {

std::string refLogPath(const std::string& projectFolder, std::string_view ideaID) {
  return base::joinPath(base::joinPath(repositoryRoot(projectFolder), "ref-log"), ideaID);
}

base::Result<std::string> refLogLine(int fd, std::string_view id) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return base::Error::FromErrno(errno, "stat", "ref log");
  std::string line;
  // An empty log has no last byte to inspect and needs no leading newline.
  if (st.st_size > 0) {
    char last = 0;
    ssize_t n;
    do {
      // If the file ends in a torn "sha256:ab", the result is a newline, the new identifier and a
      // newline, so the two never merge.
      n = pread(fd, &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return base::Error::FromErrno(errno, "read", "ref log");
    // A line torn by a crash stays on its own line; readers skip it as not an identifier.
    if (n == 1 && last != '\n') line.push_back('\n');
  }
  line.append(id);
  line.push_back('\n');
  return line;
}

base::Error appendRefLog(const std::string& projectFolder, std::string_view ideaID, std::string_view id) {
  // The idea id becomes a file name: only a well-formed one may.
  if (!validIdeaID(ideaID)) return invalidIdeaIDError(ideaID);
  std::string path = refLogPath(projectFolder, ideaID);
  std::string dir = base::dirName(path);
  if (auto err = mkdirAll(dir, 0755)) return err;
  struct stat before {};
  // Noted before O_CREAT can create the file, because only a new name requires the folder to be
  // synced at the end.
  bool existed = lstat(path.c_str(), &before) == 0;

  // Read access is needed for refLogLine to inspect the last byte; O_APPEND puts each write at the
  // current end, and O_NOFOLLOW refuses a symbolic link as the log.
  base::Result<int> opened = openStoreFile(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  if (!opened.ok()) return opened.error();
  const int fd = *opened;
  auto line = refLogLine(fd, id);
  if (!line.ok()) {
    close(fd);
    return line.error();
  }
  const std::string& text = *line;
  size_t written = 0;
  // A write may accept only part of the text, so the loop continues from what was written.
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      close(fd);
      return base::Error::FromErrno(e, "write", path);
    }
    written += static_cast<size_t>(n);
  }
  if (int e = platform::fullSync(fd); e != 0) {
    close(fd);
    return base::Error::FromErrno(e, "sync", path);
  }
  if (close(fd) != 0) return base::Error::FromErrno(errno, "close", path);
  // Syncing the file does not make its new directory entry durable; the folder needs its own sync.
  if (!existed) return syncCloudStorageDirectory(dir);
  return {};
}

base::Result<std::vector<std::string>> loggedHeads(const std::string& projectFolder, std::string_view ideaID) {
  if (!validIdeaID(ideaID)) return invalidIdeaIDError(ideaID);
  std::vector<std::string> heads;
  auto data = readFileBytes(refLogPath(projectFolder, ideaID));
  if (!data.ok()) {
    if (data.error().is(base::kNotFound)) return heads;
    return data.error();
  }
  std::string_view rest = *data;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    // Without a final newline the remainder is the last piece, and rest becomes empty to end the
    // loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    piece = base::trimSpace(piece);
    if (validObjectID(piece)) heads.emplace_back(piece);
  }
  return heads;
}

}  // namespace store
