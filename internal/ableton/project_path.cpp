#include "internal/ableton/project_path.h"

#include <string>
#include <string_view>

#include "internal/base/path_text.h"

namespace ableton {
namespace {

// True when the relative path, read by text, climbs out of the folder it is relative to
// ("..", "../x", "a/../../x").
bool escapesFolder(std::string_view relativePath) {
  std::string cleaned = base::cleanPath(relativePath);
  return cleaned == ".." || cleaned.starts_with("../");
}

}  // namespace

std::string absoluteProjectFolder(std::string_view folder) {
  if (folder.empty()) return {};
  base::Result<std::string> absolute = base::absPath(folder);
  return absolute.ok() ? *absolute : std::string();
}

std::string referenceProjectPath(const FileReference& ref, bool deviceReference, const std::string& projectFolder) {
  std::string_view relative = ref.RelativePath;
  if (deviceReference && ref.LibraryRelative()) relative = {};
  // The stored relative path is used as it is when it stays inside the project folder. One that
  // climbs out of it part-way ("Samples/../../x") names a file outside the project, so it is
  // treated like one that starts with "..".
  if (!relative.empty() && !relative.starts_with("..") && !base::isAbsPath(relative) && !escapesFolder(relative)) {
    return std::string(relative);
  }
  if (projectFolder.empty() || ref.Path.empty() || !base::isAbsPath(ref.Path)) return {};
  const std::string folder = base::cleanPath(projectFolder);
  const std::string target = base::cleanPath(ref.Path);
  if (target == folder) return ".";
  if (folder == "/") return target.substr(1);
  if (target.size() > folder.size() && target.compare(0, folder.size(), folder) == 0 && target[folder.size()] == '/') {
    return target.substr(folder.size() + 1);
  }
  return {};  // outside the project folder
}

}  // namespace ableton
