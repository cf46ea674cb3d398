#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"

namespace tamsel {

base::Error runInit(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel init <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  return notAvailable("init");
}

}  // namespace tamsel
