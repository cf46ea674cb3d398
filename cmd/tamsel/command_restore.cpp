#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/helper/short_id.h"
#include "internal/base/quote.h"
#include "internal/store/restore/new_folder.h"

namespace tamsel {

base::Error runRestore(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>");
  std::string destination;
  flags.text({"to"}, &destination);
  if (base::Error err = flags.parse(args, console.err)) return err;
  const std::vector<std::string>& positionals = flags.positionals();
  if (positionals.size() != 2) {
    flags.printUsage(console.err);
    return base::Error::New("restore needs a project folder and checkpoint id");
  }
  if (destination.empty()) return base::Error::New("restore requires --to");
  base::Result<store::Commit> restored =
      store::RestoreContext(store::Context(), positionals[0], positionals[1], destination);
  if (!restored.ok()) return restored.error();
  console.out << "Restored checkpoint " << base::escapeControls(shortID(restored->ID)) << " to "
              << base::escapeControls(destination) << "\n";
  return {};
}

}  // namespace tamsel
