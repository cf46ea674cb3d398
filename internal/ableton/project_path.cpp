#include "internal/ableton/project_path.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace ableton {
namespace {

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// True when the relative path, read by text, climbs out of the folder it is relative to
// ("..", "../x", "a/../../x").
bool escapesFolder(std::string_view relativePath) {
  std::string cleaned = cleanSlashPath(relativePath);
  return cleaned == ".." || cleaned.starts_with("../");
}

}  // namespace

std::string cleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path keeps its leading ".." elements
      }
      continue;  // ".." at the root stays at the root
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string absoluteProjectFolder(std::string_view folder) {
  if (folder.empty()) return {};
  if (isAbsolute(folder)) return cleanSlashPath(folder);
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string joined = buffer.data();
  joined += '/';
  joined += folder;
  return cleanSlashPath(joined);
}

std::string referenceProjectPath(const FileReference& ref, bool deviceReference, const std::string& projectFolder) {
  std::string_view relative = ref.RelativePath;
  if (deviceReference && ref.LibraryRelative()) relative = {};
  // The stored relative path is used as it is when it stays inside the project folder. One that
  // climbs out of it part-way ("Samples/../../x") names a file outside the project, so it is
  // treated like one that starts with "..".
  if (!relative.empty() && !relative.starts_with("..") && !isAbsolute(relative) && !escapesFolder(relative)) {
    return std::string(relative);
  }
  if (projectFolder.empty() || ref.Path.empty() || !isAbsolute(ref.Path)) return {};
  const std::string base = cleanSlashPath(projectFolder);
  const std::string target = cleanSlashPath(ref.Path);
  if (target == base) return ".";
  if (base == "/") return target.substr(1);
  if (target.size() > base.size() && target.compare(0, base.size(), base) == 0 && target[base.size()] == '/') {
    return target.substr(base.size() + 1);
  }
  return {};  // outside the project folder
}

}  // namespace ableton
