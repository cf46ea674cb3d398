/*
 * Resolves the folder argument to its project, settles an interrupted cloud pull there, and only
 * then computes and prints the status. An error at any step ends the command before a status is
 * printed.
 */
#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/command_status.h"
#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/store/status.h"

namespace tamsel {

base::Error runStatus(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel status <project-folder>", std::string(kStatusHelp));
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> folderGiven = folderArg(flags, console.err);
  if (!folderGiven.ok()) return folderGiven.error();
  // May print a "Project:" line first, so that line can also stand ahead of an error from the
  // steps below.
  base::Result<std::string> project = projectFolder(*folderGiven, store::ProjectFolderUse::read, console);
  if (!project.ok()) return project.error();
  const std::string& folder = *project;
  if (base::Error err = settleInterruptedCloudPull(folder, folderUse::reading)) return err;
  base::Result<store::Status> status = store::GetStatus(folder);
  if (!status.ok()) return status.error();
  printStatus(*status, console);
  return {};
}

}  // namespace tamsel
