#include "cmd/tamsel/command_support.h"

#include <optional>
#include <string_view>

#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"

namespace tamsel {

base::Result<std::string> folderArg(const FlagSet& flags, std::ostream& err) {
  if (base::Error refused = flags.refuseExtraPositionals(1, "one project folder", err)) return refused;
  return flags.positionals().empty() ? std::string(".") : flags.positionals().front();
}

namespace {

// The project a command given `folder` would open, or nothing: read only, a plain folder gets no
// store from the question.
std::optional<std::string> openedProject(const std::string& folder) {
  base::Result<std::string> project = store::ProjectFolderFor(folder, store::ProjectFolderUse::open);
  if (!project.ok()) return std::nullopt;
  return *project;
}

// Whether the project knows the word as one of its ideas (by id or name), or, for a command that
// takes checkpoints, as the words for the current idea's latest one.
bool knownWord(const std::optional<std::string>& project, const std::string& word, const WordArgument& argument) {
  if (!project) return false;
  if (argument.checkpointWords && (word == "latest" || word == "current")) return true;
  base::Result<store::ideaConfig> ideas = store::loadIdeaConfig(*project);
  return ideas.ok() && store::findIdeaMetadata(*ideas, word).has_value();
}

std::string withArticle(std::string_view noun) {
  const bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

// A path where the command takes a name or id: the words of a folder given twice, a destination
// meant for -to, a mistyped project. Taken for the word, it would name an idea after a path and
// copy the whole project into a folder named for it, or restore what that name then matches.
// A bare word the project knows (an idea named Samples) is that idea, and a bare word naming a
// folder of the project itself is no other project: both are taken as given.
base::Error refuseFolderForWord(const FolderAndWord& given, bool alone, const WordArgument& argument) {
  const std::string& word = given.word;
  const bool pathLike = store::pathWord(word);
  base::Result<store::FileInfo> info = store::statPath(word);
  const bool folder = info.ok() && info->isDir();
  if (!pathLike && !folder) return {};
  const std::optional<std::string> project = openedProject(given.folder);
  if (!pathLike) {
    if (knownWord(project, word, argument)) return {};
    base::Result<std::string> absolute = store::absDir(word);
    if (project && absolute.ok() &&
        store::pathInside(store::resolveExistingAncestors(*absolute), store::resolveExistingAncestors(*project))) {
      return {};
    }
  }
  const std::string name = withArticle(argument.name);
  if (alone && folder) {
    // "tamsel ideas create <project>" with the name forgotten.
    return base::Error::New(std::string(argument.command) + " needs a project folder and " + name + ": " +
                            base::quote(word) + " is a folder; give the " + std::string(argument.name) +
                            " after it");
  }
  return store::pathForWordError(word, folder, name, argument.advice);
}

}  // namespace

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
  FolderAndWord taken{given.size() == 2 ? given[0] : std::string("."), word};
  if (base::Error refused = refuseFolderForWord(taken, given.size() == 1, argument)) return refused;
  return taken;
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
