#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "internal/store/records/history.h"

namespace tamsel {

base::Error runHistory(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel history <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> folder = folderArg(flags, console.err);
  if (!folder.ok()) return folder.error();
  auto commits = store::History(*folder);
  if (!commits.ok()) return commits.error();
  printHistory(*commits, console);
  return {};
}

}  // namespace tamsel
