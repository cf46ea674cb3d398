#include "cmd/tamsel/commands.h"

#include "internal/base/quote.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

base::Result<std::string> folderArg(const FlagSet& flags, std::ostream& err) {
  if (base::Error refused = flags.refuseExtraPositionals(1, "one project folder", err)) return refused;
  return flags.positionals().empty() ? std::string(".") : flags.positionals().front();
}

base::Result<FolderAndWord> folderAndWord(const FlagSet& flags, std::string_view missing, std::string_view takes,
                                          std::ostream& err) {
  const std::vector<std::string>& given = flags.positionals();
  if (given.empty()) {
    flags.printUsage(err);
    return base::Error::New(std::string(missing));
  }
  if (base::Error refused = flags.refuseExtraPositionals(2, takes, err)) return refused;
  return FolderAndWord{given.size() == 2 ? given[0] : std::string("."), given.back()};
}

base::Result<std::string> projectFolder(const std::string& folder, store::ProjectFolderUse use, Console& console) {
  base::Result<std::string> project = store::ProjectFolderFor(folder, use);
  if (!project.ok()) return project.error();
  base::Result<std::string> given = store::absDir(folder);
  if (given.ok() && *given != *project) console.out << "Project: " << base::escapeControls(*project) << '\n';
  return project;
}

void printSummary(const std::vector<std::string>& sentences, Console& console) {
  if (sentences.empty()) return;
  console.out << "What changed:\n";
  for (const std::string& sentence : sentences) console.out << "  - " << base::escapeControls(sentence) << '\n';
}

}  // namespace tamsel
