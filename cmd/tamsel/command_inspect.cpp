#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"

namespace tamsel {

base::Error runInspect(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel inspect [--project-root folder] <set.als>");
  std::string projectRoot;
  flags.text({"project-root"}, &projectRoot);
  if (base::Error err = flags.parse(args, console.err)) return err;
  if (flags.positionals().size() != 1) {
    flags.printUsage(console.err);
    return base::Error::New("inspect needs an .als file");
  }
  return notAvailable("inspect");
}

}  // namespace tamsel
