// daw_session: shows the DAW-neutral session of a project and writes a session back out as a
// project of either DAW, so the conversion round trip can be seen by hand.
//
//   daw_session show <file.als|file.flp> [project-folder]
//       prints the session JSON of the set or project
//   daw_session convert <session.json> <ableton|fl-studio> <destination-folder> [name]
//       writes the session as a project folder and prints the written document's path
//   daw_session roundtrip <file.als|file.flp> <ableton|fl-studio> <destination-folder> [name]
//       show and convert in one step, without the intermediate file
#include <cstdio>
#include <string>
#include <string_view>

#include "internal/ableton/set_reader.h"
#include "internal/base/error.h"
#include "internal/base/unicode.h"
#include "internal/daw/ableton/session_from_manifest.h"
#include "internal/daw/ableton/set_writer.h"
#include "internal/daw/document.h"
#include "internal/daw/file_io.h"
#include "internal/daw/flstudio/flp_reader.h"
#include "internal/daw/flstudio/flp_writer.h"
#include "internal/daw/session.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  daw_session show <file.als|file.flp> [project-folder]\n"
               "  daw_session convert <session.json> <ableton|fl-studio> <destination-folder> [name]\n"
               "  daw_session roundtrip <file.als|file.flp> <ableton|fl-studio> <destination-folder> [name]\n");
  return 2;
}

int fail(const base::Error& err) {
  std::fprintf(stderr, "daw_session: %s\n", err.message().c_str());
  return 1;
}

base::Result<daw::Session> sessionOfDocument(const std::string& path, const std::string& projectFolder) {
  const auto doc = daw::DocumentForPath(path, false);
  if (!doc) return base::Error::New(path + " is neither an Ableton Live set (.als) nor an FL Studio project (.flp)");
  if (doc->DAW == daw::kFLStudio) return daw::flstudio::ParseFile(doc->Path, projectFolder);
  auto manifest = ableton::ParseFile(doc->Path, projectFolder);
  if (!manifest.ok()) return manifest.error();
  return daw::ableton::SessionFromManifest(doc->Path, &*manifest);
}

int writeSession(const daw::Session& session, std::string_view target, const std::string& folder,
                 const std::string& name) {
  base::Result<std::string> written = base::Error::New("unknown DAW " + std::string(target) +
                                                       " (use \"ableton\" or \"fl-studio\")");
  if (target == daw::kAbleton) {
    written = daw::ableton::WriteProject(folder, name, &session);
  } else if (target == daw::kFLStudio) {
    written = daw::flstudio::WriteProject(folder, name, &session);
  }
  if (!written.ok()) return fail(written.error());
  std::printf("%s\n", written->c_str());
  return 0;
}

int show(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  auto session = sessionOfDocument(argv[2], argc == 4 ? argv[3] : "");
  if (!session.ok()) return fail(session.error());
  auto json = daw::MarshalSession(*session);
  if (!json.ok()) return fail(json.error());
  std::printf("%s\n", json->c_str());
  return 0;
}

int convert(int argc, char** argv) {
  if (argc < 5 || argc > 6) return usage();
  auto text = daw::readFileBytes(argv[2]);
  if (!text.ok()) return fail(text.error());
  auto session = daw::UnmarshalSession(*text);
  if (!session.ok()) return fail(base::Error::WithPrefix("read session: ", session.error()));
  return writeSession(*session, argv[3], argv[4], argc == 6 ? argv[5] : "");
}

int roundtrip(int argc, char** argv) {
  if (argc < 5 || argc > 6) return usage();
  auto session = sessionOfDocument(argv[2], "");
  if (!session.ok()) return fail(session.error());
  return writeSession(*session, argv[3], argv[4], argc == 6 ? argv[5] : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "show") return show(argc, argv);
  if (command == "convert") return convert(argc, argv);
  if (command == "roundtrip") return roundtrip(argc, argv);
  return usage();
}
