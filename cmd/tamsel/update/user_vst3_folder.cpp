/*
 * Builds the bundle paths from HOME, read afresh on each call.
 */
#include "cmd/tamsel/update/user_vst3_folder.h"

#include <cstdlib>

#include "internal/base/unicode.h"

namespace tamsel {

std::string userHomeFolder() {
  const char* home = std::getenv("HOME");
  // getenv gives null for an unset variable, from which no string may be built.
  return home ? std::string(base::trimSpace(home)) : std::string();
}

std::string userVST3Folder() {
  std::string home = userHomeFolder();
  // Without this test a missing home would give "/.vst3", a folder at the root.
  return home.empty() ? std::string() : home + "/.vst3";
}

std::string defaultReleaseSystemVST3Path() { return "/Library/Audio/Plug-Ins/VST3/Pelmo.vst3"; }

std::string defaultReleaseUserVST3Path() {
  std::string home = userHomeFolder();
  return home.empty() ? std::string() : home + "/Library/Audio/Plug-Ins/VST3/Pelmo.vst3";
}

}  // namespace tamsel
