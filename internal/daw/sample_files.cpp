/*
 * Finds which of a project's files a sample reference means when the folders in front of it may
 * differ. SampleFiles indexes the paths by folded base name; closest() looks up the candidates,
 * keeps those that share the longest run of trailing components with the reference, and breaks
 * ties by exact spelling. listProjectFiles() walks a folder and returns its files in sorted order.
 */
#include "internal/daw/sample_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"

namespace daw {

namespace {

// The path's components from the last to the first, empty ones and "." left out.
std::vector<std::string_view> componentsFromEnd(std::string_view path) {
  std::vector<std::string_view> out;
  size_t end = path.size();
  while (end > 0) {
    // Both separators count, so a reference with backslashes can match a path with slashes. The
    // parts are views into the caller's text.
    const size_t separator = path.find_last_of("/\\", end - 1);
    const size_t begin = separator == std::string_view::npos ? 0 : separator + 1;
    const std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") out.push_back(part);
    if (separator == std::string_view::npos) break;
    end = separator;
  }
  return out;
}

// Normalizes before folding, so composed and decomposed accents and different letter case give one
// key.
std::string nameKey(std::string_view component) { return base::foldCase(base::nfc(component)); }

// How many of the shared trailing components are spelled alike, letter case included: of two
// files that fit a reference equally ("Samples/Kick/01.wav" and "Samples/KICK/01.wav"), the one
// spelled as the project names it is the one meant.
size_t sameSpelling(std::string_view a, std::string_view b, size_t shared) {
  const std::vector<std::string_view> left = componentsFromEnd(a);
  const std::vector<std::string_view> right = componentsFromEnd(b);
  size_t n = 0;
  for (size_t i = 0; i < shared && i < left.size() && i < right.size(); ++i) n += base::nfc(left[i]) == base::nfc(right[i]);
  return n;
}

}  // namespace

size_t sharedTrailingComponents(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> left = componentsFromEnd(a);
  const std::vector<std::string_view> right = componentsFromEnd(b);
  size_t n = 0;
  while (n < left.size() && n < right.size() && nameKey(left[n]) == nameKey(right[n])) ++n;
  return n;
}

SampleFiles::SampleFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {
  byName_.reserve(paths_.size());
  // Reads paths_, since the parameter has already been moved from.
  for (size_t i = 0; i < paths_.size(); ++i) byName_.emplace(nameKey(base::referenceBaseName(paths_[i])), i);
}

std::vector<size_t> SampleFiles::closest(std::string_view reference) const {
  std::vector<size_t> best;
  size_t bestShared = 0;
  const auto [from, to] = byName_.equal_range(nameKey(base::referenceBaseName(reference)));
  for (auto it = from; it != to; ++it) {
    const size_t shared = sharedTrailingComponents(reference, paths_[it->second]);
    // For "Kick/01.wav", the file "A/Kick/01.wav" shares two components and displaces "B/01.wav",
    // which shares one; equal scores are kept side by side.
    if (shared == 0 || shared < bestShared) continue;
    if (shared > bestShared) best.clear();
    bestShared = shared;
    best.push_back(it->second);
  }
  std::sort(best.begin(), best.end());
  if (best.size() < 2) return best;
  std::vector<size_t> spelled;
  size_t bestSpelled = 0;
  for (size_t i : best) {
    const size_t alike = sameSpelling(reference, paths_[i], bestShared);
    if (alike < bestSpelled) continue;
    if (alike > bestSpelled) spelled.clear();
    bestSpelled = alike;
    spelled.push_back(i);
  }
  return spelled;
}

std::vector<std::string> listProjectFiles(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  // An error ends the walk and what was found so far is returned; a root that can't be opened
  // gives an empty list.
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Skipped at the top level only; a deeper folder with one of these names is still searched.
    if (it.depth() == 0 && (base::equalFold(name, ".tamsel") || base::equalFold(name, "pelmo"))) {
      it.disable_recursion_pending();
      continue;
    }
    // A separate error code, so a file whose type can't be read is passed over without ending the
    // walk.
    std::error_code kind;
    if (it->is_regular_file(kind)) out.push_back(base::cleanPath(it->path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace daw
