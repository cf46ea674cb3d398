#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "internal/store/records/history.h"

namespace tamsel {

base::Error runHistory(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel history <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  auto commits = store::History(folderArg(flags.positionals()));
  if (!commits.ok()) return commits.error();
  printHistory(*commits, console);
  return {};
}

}  // namespace tamsel
