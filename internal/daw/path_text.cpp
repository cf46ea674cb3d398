/*
 * Takes paths apart and puts them together as plain text, with "/" as the only separator.
 * safeDisplayName() chains the others: last element, extension cut off, then the fallback for a
 * blank rest.
 */
#include "internal/daw/path_text.h"

#include <vector>

#include "internal/base/unicode.h"

namespace daw {

std::string pathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string_view pathExt(std::string_view path) {
  // Scans from the end and stops at a slash, so a dot in a folder name doesn't count: "a.b/c" has
  // no extension.
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A ".." removes the element before it if there is one to remove: "a/../../b" becomes
      // "../b", while "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb; a rooted one stops at the root
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string safeDisplayName(std::string_view path, std::string_view fallback) {
  const std::string base = pathBase(path);
  // For ".als" the extension is the whole name, so nothing is left and the fallback is returned.
  // The view points into base, which must outlive it.
  const std::string_view ext = pathExt(base);
  return fallbackName(std::string_view(base).substr(0, base.size() - ext.size()), fallback);
}

std::string fallbackName(std::string_view name, std::string_view fallback) {
  if (base::trimSpace(name).empty()) return std::string(fallback);
  return std::string(name);
}

}  // namespace daw
