#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"

namespace tamsel {

// Also the "save" command.
base::Error runCheckpoint(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel checkpoint [-m note] <project-folder>");
  std::string note;
  flags.text({"m", "message"}, &note);
  if (base::Error err = flags.parse(args, console.err)) return err;
  // Saving needs the version store, which this build does not have yet.
  return notAvailable("checkpoint");
}

}  // namespace tamsel
