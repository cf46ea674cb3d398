#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"

namespace tamsel {

base::Error runHistory(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel history <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  // Listing checkpoints needs the version store, not in this build yet.
  return notAvailable("history");
}

}  // namespace tamsel
