#include "internal/store/restore/conversion_left_out.h"

#include <set>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/daw/document.h"

namespace store {

namespace {

// A few names, then how many more: the answer is read in a line of the window.
constexpr size_t kNamesShown = 3;

std::string counted(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string someNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) out += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kNamesShown) out += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return out;
}

}  // namespace

std::vector<std::string> conversionLeftOut(const Commit& commit, const std::vector<const daw::Session*>& written) {
  std::vector<std::string> out = {"the mixer, plug-ins and automation"};
  std::set<std::string> carried;  // the checkpoint's files the converted project holds
  std::set<std::string> missingSeen;
  std::vector<std::string> missing;
  bool noTempo = false;
  for (const daw::Session* session : written) {
    if (session == nullptr) continue;
    noTempo = noTempo || !(session->Tempo > 0);
    carried.insert(session->SourceDocument);
    for (const daw::Asset& asset : session->Assets) {
      if (!asset.SourcePath.empty()) {
        carried.insert(asset.Path);
      } else if (missingSeen.insert(asset.ID.empty() ? asset.Path : asset.ID).second) {
        missing.push_back(base::referenceBaseName(asset.ID.empty() ? asset.Path : asset.ID));
      }
    }
  }
  if (noTempo) out.push_back("the tempo, which the project does not name (it opens at 120 BPM)");
  if (!missing.empty()) {
    out.push_back(counted(missing.size(), "sample", "samples") + " the project names but does not hold: " +
                  someNames(missing));
  }
  std::vector<std::string> unnamed;
  if (commit.Files) {
    for (const FileEntry& file : *commit.Files) {
      if (carried.count(file.Path) != 0) continue;
      // Other documents of the folder are its songs, told apart by the caller.
      if (daw::DocumentForPath(file.Path, false)) continue;
      unnamed.push_back(file.Path);
    }
  }
  if (!unnamed.empty()) {
    out.push_back(counted(unnamed.size(), "file", "files") + " the project does not name: " + someNames(unnamed));
  }
  return out;
}

}  // namespace store
