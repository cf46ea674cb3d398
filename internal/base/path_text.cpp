/*
 * Cleans, joins and takes apart slash-separated paths as plain text; the disk is asked only for
 * the working folder, when a relative path has to be made absolute. The functions that build a
 * path pass it through cleanPath, which has a quick exit for paths that are already clean and
 * otherwise rebuilds the text from its elements. relPath relies on that: it compares two absolute,
 * cleaned paths element by element.
 */
#include "internal/base/path_text.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace base {

namespace {
// Empty elements are dropped, so "//a//b/" gives a and b. The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}
// Whether cleaning would give the path back unchanged: no empty, "." or ".." element and no
// slash at the end. Most paths joined on a walk are, and need no lists of their elements.
bool alreadyClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  // The root's slash is skipped first; otherwise the text before it would count as an empty
  // element and no absolute path would pass.
  size_t i = path.front() == '/' ? 1 : 0;
  while (true) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (j == path.size()) return true;
    i = j + 1;
  }
}
}  // namespace

std::string cleanPath(std::string_view path) {
  if (alreadyClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  for (std::string_view part : splitElements(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." removes the element before it unless that is itself a kept "..". With "../a/../.."
      // the list goes "..", then "..", "a", then "..", then "..", "..". When nothing is left to
      // remove, a rooted path drops the ".." and a relative one keeps it.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string result = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // Only a relative path can end up empty here, as "a/.." does; a rooted one still holds its "/".
  if (result.empty()) return ".";
  return result;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Two empty parts give an empty text, not the "." that cleanPath would make of it.
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  return std::string(path);
}

std::string referenceBaseName(std::string_view reference) {
  const size_t separator = reference.find_last_of("/\\");
  if (separator != std::string_view::npos) reference = reference.substr(separator + 1);
  return std::string(reference);
}

// The search runs backwards and stops at a slash, so the dot in "a.d/b" is not taken. A name that
// starts with its only dot is returned whole. The result is a view into path.
std::string_view pathExt(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // A trailing slash counts as the separator here, so "/x//y/" gives "/x/y", although baseName
  // gives "y" for the same path.
  return cleanPath(path.substr(0, slash));
}

bool isAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> absPath(std::string_view path) {
  if (isAbsPath(path)) return cleanPath(path);
  std::vector<char> buffer(4096);
  // ERANGE means the buffer is too small for the folder's path, so it doubles and the call is
  // repeated; other errors end the loop.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Error::FromErrno(errno, "getwd", "");
    buffer.resize(buffer.size() * 2);
  }
  return joinPath(buffer.data(), path);
}

Result<std::string> relPath(std::string_view basePath, std::string_view target) {
  Result<std::string> from = absPath(basePath);
  if (!from.ok()) return from.error();
  Result<std::string> to = absPath(target);
  if (!to.ok()) return to.error();
  // These views point into from and to, which therefore stay alive until the result is built.
  std::vector<std::string_view> a = splitElements(*from);
  std::vector<std::string_view> b = splitElements(*to);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string result;
  // One ".." for each base element beyond the shared start, then the rest of the target. From
  // "/a/b" to "/a/c/d" one element is shared, which gives ".." and then "c/d".
  for (size_t i = common; i < a.size(); ++i) {
    if (!result.empty()) result += '/';
    result += "..";
  }
  for (size_t i = common; i < b.size(); ++i) {
    if (!result.empty()) result += '/';
    result += b[i];
  }
  if (result.empty()) return std::string(".");
  return result;
}

}  // namespace base
