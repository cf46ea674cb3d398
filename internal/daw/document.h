// Recognising DAW project documents and the small file helpers the project writers and the
// store share: file-name stems, gzip compression and the test for audio files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/gzip.h"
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

// One gzip member of the whole input at the default level, with a fixed header (no name, no
// comment, time 0, OS byte 255), so the same bytes come out on every machine.
base::Result<std::string> GzipBytes(std::string_view data);
// The options of GzipBytes, for a set compressed piece by piece (base::GzipWriter).
base::GzipOptions SetGzipOptions();

}  // namespace daw
