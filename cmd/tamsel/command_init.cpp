/*
 * Resolves the folder argument to a project folder for the start use, runs the store's Init on it
 * and prints one of two sentences, depending on whether a store was there before.
 */
#include "cmd/tamsel/command_init.h"
#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/init.h"

namespace tamsel {

base::Error runInit(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel init <project-folder>", std::string(kInitHelp));
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> folder = folderArg(flags, console.err);
  if (!folder.ok()) return folder.error();
  base::Result<std::string> project = store::ProjectFolderFor(*folder, store::ProjectFolderUse::start);
  if (!project.ok()) return project.error();
  // Has to be asked before Init runs: afterwards a first init would look like a repeated one and
  // print the wrong sentence.
  const bool existed = store::holdsProjectStore(*project);
  if (base::Error err = store::Init(*project)) return err;
  // A second init only checks and repairs: saying "Initialized" again would suggest a fresh start.
  console.out << (existed ? "Checkpoint storage is already initialized.\n" : "Initialized checkpoint storage.\n");
  return {};
}

}  // namespace tamsel
