// What the commands share in reading their arguments and writing their answers: the project
// folder and the word after it, and the summary of what changed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamsel/command.h"
#include "cmd/tamsel/options.h"
#include "internal/base/error.h"
#include "internal/store/project_folder.h"

namespace tamsel {

// The project folder of commands that take one: the positional argument, "." (the working folder)
// when there is none. A further argument is refused after the usage line, never ignored: it is
// most often the second word of a folder name without quotes, or a misplaced value.
base::Result<std::string> folderArg(const FlagSet& flags, std::ostream& err);

// A project folder and one more argument (a checkpoint id, an idea's name), as commands take them.
struct FolderAndWord {
  std::string folder;
  std::string word;
};
// What a command takes after its project folder, for folderAndWord's sentences.
struct WordArgument {
  std::string_view command;  // "restore", "ideas create"
  std::string_view name;     // "checkpoint id", "idea name"
  std::string_view missing;  // the error when no argument is given at all
  std::string_view takes;    // what the command takes, for the error of a third argument
  std::string_view advice;   // what to give instead of a path
  bool checkpointWords = false;  // "latest" and "current" name a checkpoint
};
// "<project-folder> <word>" or "<word>" alone in the current folder ("."). Without any argument:
// the usage line and the error `missing`; with a third: the usage line and the error naming it.
// A blank word (an unset shell variable) is refused, and so is, in either position, a word that
// is a path (it holds "/") or names a folder outside the project: a project given twice, a
// destination meant for -to, a mistyped path. A bare word the project knows as an idea is that
// idea, even where a folder has its name.
base::Result<FolderAndWord> folderAndWord(const FlagSet& flags, const WordArgument& argument, std::ostream& err);

// The project a command given `folder` works on (store::ProjectFolderFor): the folder itself, or
// the project that holds it, which is then named first ("Project: <folder>") so that the answer
// is never taken for the folder's own.
base::Result<std::string> projectFolder(const std::string& folder, store::ProjectFolderUse use, Console& console);

// Writes nothing for no sentences, else "What changed:" and one "  - <sentence>" line each.
void printSummary(const std::vector<std::string>& sentences, Console& console);

}  // namespace tamsel
