/*
 * Judges paths and names by their text alone and never looks at the disk, so the caller has to say
 * whether a path is a folder.
 */
#include "internal/daw/document.h"

#include <array>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"

namespace daw {

std::optional<Document> DocumentForPath(std::string_view path, bool isFolder) {
  const std::string_view trimmed = base::trimSpace(path);
  if (trimmed.empty() || isFolder) return std::nullopt;
  // Taken from the trimmed path, so "Song.ALS " with a blank at its end still counts as ".als".
  const std::string ext = base::toLower(base::pathExt(trimmed));
  Document doc;
  doc.Path = std::string(trimmed);
  doc.Role = "project";
  if (ext == ".als") {
    doc.DAW = std::string(kAbleton);
    doc.Format = "ableton-live-set";
  } else if (ext == ".flp") {
    doc.DAW = std::string(kFLStudio);
    doc.Format = "fl-studio-project";
  } else {
    return std::nullopt;
  }
  return doc;
}

std::string SafeFileStem(std::string_view name) {
  const std::string_view trimmed = base::trimSpace(name);
  if (trimmed.empty()) return {};
  std::string out;
  out.reserve(trimmed.size());
  // Going byte by byte leaves UTF-8 intact, since the replaced characters are ASCII and never part
  // of a longer sequence. "AC/DC: Live" becomes "AC-DC- Live".
  for (char c : trimmed) {
    switch (c) {
      case '/':
      case '\\':
      case ':': out += '-'; break;
      case '\n':
      case '\r': out += ' '; break;
      default: out += c;
    }
  }
  return std::string(base::trimSpace(out));
}

bool IsAudioPath(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kAudio = {".wav", ".wave", ".aif", ".aiff",
                                                             ".flac", ".mp3", ".m4a", ".ogg"};
  // Unlike DocumentForPath, this takes the path untrimmed.
  const std::string ext = base::toLower(base::pathExt(path));
  for (std::string_view a : kAudio) {
    if (ext == a) return true;
  }
  return false;
}

}  // namespace daw
