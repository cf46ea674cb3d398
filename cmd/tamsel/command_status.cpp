#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/short_id.h"
#include "internal/store/status.h"

namespace tamsel {

base::Error runStatus(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel status <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  auto status = store::GetStatus(folderArg(flags.positionals()));
  if (!status.ok()) return status.error();
  std::ostream& out = console.out;
  if (status->LatestID.empty()) {
    out << "No checkpoints yet.\n";
  } else {
    out << "Latest checkpoint: " << shortID(status->LatestID) << '\n';
  }
  for (const std::string& notice : status->Notices) out << "Note: " << notice << '\n';
  if (status->FileChanges.empty() && status->SemanticChanges.empty()) {
    out << "No project changes detected.\n";
    return {};
  }
  if (!status->FileChanges.empty()) {
    out << "Files:\n";
    for (const store::FileChange& change : status->FileChanges) out << "  " << change.Change << ' ' << change.Path << '\n';
  }
  printSummary(status->SemanticChanges, console);
  for (const std::string& warning : status->ParseErrors) out << "Parser warning: " << warning << '\n';
  return {};
}

}  // namespace tamsel
