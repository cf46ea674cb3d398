/*
 * Opens a folder and flocks that fresh descriptor exclusively, so a second call conflicts even
 * within the same process.
 */
#include "cmd/tamsel/update/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tamsel {

int lockUpdateFolder(const std::string& folder, bool wait) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tamsel
