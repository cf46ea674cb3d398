#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/command_history.h"
#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/store/fs/durable.h"
#include "internal/store/init.h"
#include "internal/store/records/history.h"
#include "internal/store/restore/destination_claims.h"

namespace tamsel {

base::Error runHistory(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel history <project-folder>", std::string(kHistoryHelp));
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> given = folderArg(flags, console.err);
  if (!given.ok()) return given.error();
  base::Result<std::string> folder = projectFolder(*given, store::ProjectFolderUse::read, console);
  if (!folder.ok()) return folder.error();
  // A folder a restore stopped in has no history of its own yet: said as status says it, rather
  // than as a project without checkpoints. A folder that is not there gets History's own error.
  if (auto absolute = store::absDir(*folder); absolute.ok()) {
    if (base::Error err = store::refuseUnfinishedRestoreDestination(*absolute)) return err;
  }
  // The finishing step of an interrupted restore may still move the idea's ref. Its failure is
  // the status's to tell: the history is read all the same.
  (void)store::FinishInterruptedRestore(*folder);
  auto commits = store::History(*folder);
  if (!commits.ok()) return commits.error();
  printHistory(*commits, console);
  return {};
}

}  // namespace tamsel
