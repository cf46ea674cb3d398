#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "cmd/tamsel/helper/short_id.h"
#include "internal/base/quote.h"
#include "internal/store/init.h"
#include "internal/store/restore/new_folder.h"

namespace tamsel {

base::Error runRestore(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>",
                std::string(kRestoreHelp));
  std::string destination;
  flags.text({"to"}, &destination);
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<FolderAndWord> given =
      folderAndWord(flags, "restore needs a checkpoint id", "a project folder and a checkpoint id", console.err);
  if (!given.ok()) return given.error();
  if (destination.empty()) return base::Error::New("restore requires --to");
  if (base::Error err = store::Init(given->folder)) return err;
  base::Result<store::Commit> restored =
      store::RestoreContext(store::Context(), given->folder, given->word, destination);
  if (!restored.ok()) return restored.error();
  console.out << "Restored checkpoint " << base::escapeControls(shortID(restored->ID)) << " to "
              << base::escapeControls(destination) << "\n";
  return {};
}

}  // namespace tamsel
