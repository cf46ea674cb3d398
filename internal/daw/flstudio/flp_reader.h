// Reading FL Studio projects (".flp") into DAW-neutral sessions.
//
// Only the events that carry the arrangement are read: tempo, project title, patterns with
// their notes, sampler channels with their sample files, the playlist and its tracks. Mixer,
// plug-in and automation data are skipped. Notes and texts are read in the layout of the version
// that wrote the file. Of several arrangements the one FL Studio shows is read; what the session
// cannot hold (other arrangements, patterns never placed) is named in its warnings, phrases that
// the conversion's "Not converted" list repeats. The file comes from outside: every length in it
// is checked against the bytes actually present before it is used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace daw::flstudio {

// Reads the project file. The session's source document is the file's path relative to the
// project root when one is given and a relative path can be formed, else its base name; sample
// files are looked up under the project root: at the path the project names, else among the
// root's files by the longest trailing part of that path. A caller that has listed the root's
// files already passes them (paths as they are on disk, under the root); without them the root
// is listed when a sample is not at its named path.
base::Result<Session> ParseFile(const std::string& path, const std::string& projectRoot,
                                const std::vector<std::string>* projectFiles = nullptr);

// Reads a project from its bytes; projectRoot may be empty (then no sample file is looked up).
base::Result<Session> ParseBytes(std::string_view data, const std::string& projectRoot,
                                 std::string_view sourceDocument,
                                 const std::vector<std::string>* projectFiles = nullptr);

// How a text event's bytes are read: as the file's version says (UTF-16LE from FL Studio 11.5 on,
// the 8-bit code page before), or, in a file that does not say, by the shape of the bytes.
enum class FLTextEncoding { kGuess, kUTF16, kEightBit };

// Decodes a text event up to its terminating 0. UTF-16LE pairs surrogates (an unpaired one becomes
// U+FFFD); 8-bit text is kept when it is valid UTF-8, else read as Windows-1252. kGuess takes
// UTF-16LE when the second byte is 0 or the value is of even length and ends in a 0 unit.
std::string decodeFLString(std::string_view value, FLTextEncoding encoding = FLTextEncoding::kGuess);

}  // namespace daw::flstudio
