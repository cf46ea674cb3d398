#include "cmd/tamsel/command_restore.h"
#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "cmd/tamsel/helper/routes/short_id.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/init.h"
#include "internal/store/restore/new_folder.h"

namespace tamsel {

base::Error runRestore(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>",
                std::string(kRestoreHelp));
  // A NUL never comes from the command line: this value left means --to was not given at all.
  const std::string notGiven(1, '\0');
  std::string destination = notGiven;
  flags.text({"to"}, &destination);
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<FolderAndWord> given =
      folderAndWord(flags,
                    {"restore", "checkpoint id", "restore needs a checkpoint id",
                     "a project folder and a checkpoint id",
                     "give a checkpoint id after the project folder (tamsel history shows them)", true},
                    console.err);
  if (!given.ok()) return given.error();
  if (destination == notGiven) return base::Error::New("restore requires --to");
  // An unset shell variable ("--to $OUT") would otherwise name no folder at all.
  if (base::trimSpace(destination).empty()) {
    return base::Error::New("the --to folder given is empty; name the new folder to restore into");
  }
  // The new folder becomes a project: never one in a system folder, a shared one or a store.
  if (base::Error err = store::refuseNonProjectFolder(destination)) return err;
  // Checked before anything is made: a plain folder gets no store from a restore that fails.
  base::Result<std::string> project = projectFolder(given->folder, store::ProjectFolderUse::open, console);
  if (!project.ok()) return project.error();
  if (base::Error err = store::Init(*project)) return err;
  base::Result<store::Commit> restored = store::RestoreContext(store::Context(), *project, given->word, destination);
  if (!restored.ok()) return restored.error();
  console.out << "Restored checkpoint " << base::escapeControls(shortID(restored->ID)) << " to "
              << base::escapeControls(destination) << "\n";
  return {};
}

}  // namespace tamsel
