#include "cmd/tamsel/helper/checkpoint_author.h"
#include "cmd/tamsel/helper/cloud_pull.h"
#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/base/quote.h"
#include "internal/store/checkpoint.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"

namespace tamsel {

namespace {

// The name of the folder's current idea; nothing when it cannot be looked up (the save itself
// has already succeeded, so this only drops a line of output).
std::optional<std::string> currentIdeaName(const std::string& folder) {
  auto abs = store::absDir(folder);
  if (!abs.ok()) return std::nullopt;
  auto id = store::currentIdeaID(*abs);
  if (!id.ok()) return std::nullopt;
  auto config = store::loadIdeaConfig(*abs);
  if (!config.ok()) return std::nullopt;
  auto meta = store::findIdeaMetadata(*config, *id);
  if (!meta) return std::nullopt;
  return meta->Name;
}

}  // namespace

// Also the "save" command.
base::Error runCheckpoint(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel checkpoint [-m note] <project-folder>", std::string(kCheckpointHelp));
  std::string note;
  flags.text({"m", "message"}, &note);
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> folderGiven = folderArg(flags, console.err);
  if (!folderGiven.ok()) return folderGiven.error();
  const std::string& folder = *folderGiven;
  // A save in a folder of a project ("cd Samples") would start a second history of its files,
  // unnoticed: the producer means the project. init makes such a folder a project on purpose.
  if (std::optional<std::string> project = store::enclosingProjectOf(folder)) {
    auto absolute = store::absDir(folder);
    return base::Error::New(store::insideProjectSentence(absolute.ok() ? *absolute : folder, *project) +
                            " Save that project (tamsel checkpoint " + base::quote(*project) +
                            "), or run tamsel init in this folder first to give it a history of its own.");
  }
  if (base::Error err = settleInterruptedCloudPull(folder, folderUse::saving)) return err;
  CheckpointAuthor author = currentCheckpointAuthor();
  std::vector<std::string> notices;
  auto commit = store::SaveCheckpointWithAuthor(folder, note, author.accountId, author.username, &notices);
  if (!commit.ok()) return commit.error();
  printCheckpointSaved(*commit, currentIdeaName(folder), note, notices, console);
  return {};
}

}  // namespace tamsel
