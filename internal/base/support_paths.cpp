#include "internal/base/support_paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string userHomeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  // A helper started by a host may run without HOME; the password database still knows it.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

namespace {

std::string join(std::string folder, const std::string& name) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name;
}

// The per-user configuration folder, empty when unknown.
std::string configurationFolder() {
#ifdef __APPLE__
  std::string home = userHomeFolder();
  return home.empty() ? std::string() : join(home, "Library/Application Support");
#else
  // A relative XDG value is invalid and ignored, as the XDG rules say.
  if (std::string xdg = environment("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return xdg;
  }
  std::string home = userHomeFolder();
  return home.empty() ? std::string() : join(home, ".config");
#endif
}

}  // namespace

std::string pelmoSupportFilePath(const std::string& name) {
  if (std::string folder = configurationFolder(); !folder.empty()) {
    return join(join(folder, "Pelmo"), name);
  }
  if (std::string home = userHomeFolder(); !home.empty()) {
    return join(join(home, "Library/Application Support/Pelmo"), name);
  }
  return {};
}

std::string defaultHelperLogPath() {
#ifdef __APPLE__
  std::string home = userHomeFolder();
  return home.empty() ? std::string() : join(home, "Library/Logs/Pelmo/helper.log");
#else
  if (std::string xdg = environment("XDG_STATE_HOME"); !xdg.empty() && xdg.front() == '/') {
    return join(xdg, "Pelmo/helper.log");
  }
  std::string home = userHomeFolder();
  return home.empty() ? std::string() : join(home, ".local/state/Pelmo/helper.log");
#endif
}

namespace {

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A folder at or above `from` in which any user may rename or replace entries (writable by
// others and not sticky, as /tmp is): another user could swap the private folder for one of
// theirs. Starts at the nearest folder that exists, so a place can be judged before any of it is
// made. Empty when there is none.
std::string changeableFolderFrom(std::string from) {
  struct stat st {};
  while (::stat(from.c_str(), &st) != 0 && from != "/" && from != ".") from = parentOf(from);
  char* resolved = ::realpath(from.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string folder = resolved;
  std::free(resolved);
  while (true) {
    if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
      return folder;
    }
    if (folder == "/") return {};
    folder = parentOf(folder);
  }
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whether `path` is a folder Pelmo names for itself (its support folder, its default log folder),
// as opposed to one a user chose by naming a file in it: only Pelmo's own are made private.
bool pelmosOwnFolder(const std::string& path) {
  const std::string folder = withoutTrailingSlashes(path);
  for (const std::string& file : {pelmoSupportFilePath("helper-token"), defaultHelperLogPath()}) {
    if (!file.empty() && parentOf(file) == folder) return true;
  }
  return false;
}

}  // namespace

std::string perUserProblem(const std::string& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && !folder) return {};
    return std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "is a link";
  if (folder && !S_ISDIR(st.st_mode)) return "is not a folder";
  if (!folder && !S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by other users";
  if (folder) {
    if (std::string above = changeableFolderFrom(parentOf(path)); !above.empty()) {
      return "is inside " + above + ", which other users can change";
    }
  }
  return {};
}

std::string refusePerUserPlace(const std::string& path, const std::string& problem) {
  std::string message = path + " " + problem + ": Pelmo keeps its private files only where no other user can change them";
  std::fprintf(stderr, "Pelmo refuses %s\n", message.c_str());
  std::fflush(stderr);
  return message;
}

std::string makePerUserFolder(const std::string& path) {
  if (path.empty()) return kNoSupportFolder;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return "mkdir " + path + ": " + std::strerror(errno);
    // Judged before anything is made: a folder refused afterwards would be left behind in a
    // place another user can change.
    if (std::string above = changeableFolderFrom(parentOf(path)); !above.empty()) {
      return refusePerUserPlace(path, "is inside " + above + ", which other users can change");
    }
    const std::string parent = parentOf(path);
    struct stat up {};
    // Parents are ordinary folders (the home's .config may be shared with other programs):
    // only the folder itself must be private.
    if (parent != "/" && parent != "." && ::stat(parent.c_str(), &up) != 0) {
      if (std::string err = makePerUserFolder(parent); !err.empty()) return err;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "mkdir " + path + ": " + std::strerror(errno);
  }
  if (std::string problem = perUserProblem(path, true); !problem.empty()) return refusePerUserPlace(path, problem);
  // A folder a user chose for the log or the token (it may be their home, or /) stays as it is:
  // the files Pelmo writes there are private themselves.
  if (!pelmosOwnFolder(path)) return {};
  // An older Pelmo folder that others may read (0755) holds the token and the account's files: it
  // becomes as private as a new one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  struct stat opened {};
  std::string err;
  if (::fstat(fd, &opened) != 0) {
    err = "stat " + path + ": " + std::strerror(errno);
  } else if ((opened.st_mode & 0077) != 0 && ::fchmod(fd, opened.st_mode & 0700) != 0) {
    err = "chmod " + path + ": " + std::strerror(errno);
  }
  ::close(fd);
  return err;
}

}  // namespace base
