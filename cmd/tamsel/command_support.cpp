#include "cmd/tamsel/commands.h"

#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

base::Result<std::string> folderArg(const FlagSet& flags, std::ostream& err) {
  if (base::Error refused = flags.refuseExtraPositionals(1, "one project folder", err)) return refused;
  return flags.positionals().empty() ? std::string(".") : flags.positionals().front();
}

base::Result<FolderAndWord> folderAndWord(const FlagSet& flags, const WordArgument& argument, std::ostream& err) {
  const std::vector<std::string>& given = flags.positionals();
  if (given.empty()) {
    flags.printUsage(err);
    return base::Error::New(std::string(argument.missing));
  }
  if (base::Error refused = flags.refuseExtraPositionals(2, argument.takes, err)) return refused;
  const std::string& word = given.back();
  if (base::trimSpace(word).empty()) {
    return base::Error::New("the " + std::string(argument.name) + " given is empty; name one");
  }
  // "tamsel ideas create <project>" with the name forgotten would copy the project under a name
  // made of its path; "restore --to Out <project>" would restore something else.
  if (given.size() == 1 && store::absDir(word).ok()) {
    return base::Error::New(std::string(argument.command) + " needs a project folder and " +
                            std::string(argument.name) + ": " + base::quote(word) + " is a folder; give the " +
                            std::string(argument.name) + " after it");
  }
  return FolderAndWord{given.size() == 2 ? given[0] : std::string("."), word};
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
