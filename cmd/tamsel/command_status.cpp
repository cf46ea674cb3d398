#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"

namespace tamsel {

base::Error runStatus(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel status <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  // Comparing the folder with its latest checkpoint needs the version store, not in this build yet.
  return notAvailable("status");
}

}  // namespace tamsel
