#include "internal/base/support_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace base
