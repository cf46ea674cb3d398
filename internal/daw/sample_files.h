// Finding the file a project means by a sample path written elsewhere. Projects name samples by
// the path they had where they were made ("C:\Packs\Snare\01.wav", a macOS path in decomposed
// Unicode); the project folder keeps them somewhere below itself. Sample packs reuse numbered
// names in many folders, so the file name alone is not enough: the file whose path agrees with
// the named one over the longest run of folders, counted from the end, is the one meant.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace daw {

// How many path components two paths share counted from their ends, the file name first:
// "\" and "/" both separate, and names are compared after canonical composition (NFC) and
// simple case folding, as the systems that name samples treat them. 0 when the file names
// differ.
size_t sharedTrailingComponents(std::string_view a, std::string_view b);

// A project's files, looked up by the sample paths a project names.
class SampleFiles {
 public:
  explicit SampleFiles(std::vector<std::string> paths);

  // The positions (in the list given) of the files whose paths share the most trailing
  // components with the reference, in list order: one when the reference decides, several
  // when they fit it equally; none when no file has its file name.
  std::vector<size_t> closest(std::string_view reference) const;
  const std::string& path(size_t i) const { return paths_[i]; }

 private:
  std::vector<std::string> paths_;
  std::unordered_multimap<std::string, size_t> byName_;  // folded file name -> position
};

// The regular files below a folder (links to files included), as the folder joined with their
// relative paths; the store's own folders are left out. Unreadable folders are skipped.
std::vector<std::string> listProjectFiles(const std::string& root);

}  // namespace daw
