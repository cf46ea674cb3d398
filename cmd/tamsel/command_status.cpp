#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "internal/store/status.h"

namespace tamsel {

base::Error runStatus(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel status <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<store::Status> status = store::GetStatus(folderArg(flags.positionals()));
  if (!status.ok()) return status.error();
  printStatus(*status, console);
  return {};
}

}  // namespace tamsel
