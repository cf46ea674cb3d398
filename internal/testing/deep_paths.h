// Paths longer than the system allows (PATH_MAX), made and removed one folder at a time through
// folder handles: no call names the whole path, which the system would refuse.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

namespace deep_paths_detail {

[[noreturn]] inline void fail(const char* what, const std::string& name) {
  std::perror((std::string(what) + " " + name).c_str());
  std::abort();
}

inline void removeAt(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) fail("unlinkat", name);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) fail("fdopendir", name);
  while (dirent* entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") removeAt(dirfd(dir), child);
  }
  closedir(dir);
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) fail("rmdir", name);
}

}  // namespace deep_paths_detail

// Makes folders named `component` one inside the other in `base` until the path of the deepest is
// longer than `length`; returns their path relative to base ("c/c/.../c").
inline std::string makeDeepFolders(const std::filesystem::path& base, const std::string& component, size_t length) {
  std::string relative;
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) deep_paths_detail::fail("open", base.string());
  while (base.string().size() + 1 + relative.size() <= length) {
    if (mkdirat(fd, component.c_str(), 0755) != 0 && errno != EEXIST) deep_paths_detail::fail("mkdirat", component);
    const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    if (next < 0) deep_paths_detail::fail("openat", component);
    close(fd);
    fd = next;
    relative += (relative.empty() ? "" : "/") + component;
  }
  close(fd);
  return relative;
}

// Writes a file at base/relative, whose path may pass PATH_MAX; its folders must exist.
inline void writeDeepFile(const std::filesystem::path& base, const std::string& relative, const std::string& bytes) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) deep_paths_detail::fail("open", base.string());
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    const int next = openat(fd, relative.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY);
    if (next < 0) deep_paths_detail::fail("openat", relative);
    close(fd);
    fd = next;
    start = slash + 1;
  }
  const int file = openat(fd, relative.substr(start).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0 || write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    deep_paths_detail::fail("write", relative);
  }
  close(file);
  close(fd);
}

// Removes base/name with everything in it, however deep.
inline void removeDeepTree(const std::filesystem::path& base, const std::string& name) {
  const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  deep_paths_detail::removeAt(fd, name);
  close(fd);
}

}  // namespace testing_support
