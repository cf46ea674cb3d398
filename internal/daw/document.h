// Recognising DAW project documents and the small file helpers the project writers and the
// store share: file-name stems and the test for audio files (their gzip bytes: gzip_bytes.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace daw {

// One project document of a folder. The store copies these fields one to one into its
// project-document entries.
struct Document {
  std::string Path;  // the path as given, without surrounding white space
  daw::Kind DAW;     // "ableton" or "fl-studio"
  std::string Format;  // "ableton-live-set" or "fl-studio-project"
  std::string Role;    // always "project"
};

// The document a path names, decided by its extension alone (".als" or ".flp", in any letter
// case); nothing for a folder or any other extension.
std::optional<Document> DocumentForPath(std::string_view path, bool isFolder);

// The name made safe as a file-name stem: trimmed, "/", "\" and ":" replaced by "-", line
// breaks by blanks, trimmed again. Extensions stay. May be empty.
std::string SafeFileStem(std::string_view name);

// True when the path's extension is one of the audio extensions, in any letter case.
bool IsAudioPath(std::string_view path);

}  // namespace daw
