#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/path_text.h"
#include "internal/daw/document.h"

namespace tamsel {

namespace {

bool isFLStudioProject(const std::string& path) {
  const std::optional<daw::Document> doc = daw::DocumentForPath(base::baseName(path), false);
  return doc && doc->DAW == daw::kFLStudio;
}

}  // namespace

base::Error runInspect(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel inspect [--project-root folder] <set.als>", std::string(kInspectHelp));
  std::string projectRoot;
  flags.text({"project-root"}, &projectRoot);
  if (base::Error err = flags.parse(args, console.err)) return err;
  if (flags.positionals().empty()) {
    flags.printUsage(console.err);
    return base::Error::New("inspect needs an .als file");
  }
  if (base::Error err = flags.refuseExtraPositionals(1, "one .als file", console.err)) return err;
  // Any extension is accepted: the reader itself decides whether the bytes are a set.
  base::Result<ableton::Manifest> manifest = ableton::ParseFile(flags.positionals()[0], projectRoot);
  if (!manifest.ok()) {
    const std::string& set = flags.positionals()[0];
    if (manifest.error().is(ableton::kNotAbletonSet) && isFLStudioProject(set)) {
      return base::Error::Wrap(set + " is an FL Studio project: Pelmo lists FL Studio projects by file and does "
                                     "not inspect them; inspect reads Ableton Live sets",
                               manifest.error());
    }
    if (manifest.error().is(ableton::kNotAbletonSet)) {
      return base::Error::Wrap(set + " is not an Ableton Live set (" + manifest.error().message() + ")",
                               manifest.error());
    }
    // The file system's errors name the file already; the reader's own do not.
    if (manifest.error().findErrno() != 0) return manifest.error();
    return base::Error::Wrap(set + " could not be read as an Ableton Live set (" + manifest.error().message() + ")",
                             manifest.error());
  }
  // The JSON of a large set is written as it is made, never held whole beside the model.
  base::Error err = base::json::marshalTo(*manifest, base::json::Style::Indented, [&](std::string_view piece) {
    console.out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  if (err) return base::Error::WithPrefix("write set model: ", err);
  console.out << '\n';
  return {};
}

}  // namespace tamsel
