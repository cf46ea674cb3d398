#include "cmd/tamsel/helper/routes/checkpoint_author.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/command_checkpoint.h"
#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/base/quote.h"
#include "internal/store/checkpoint.h"
#include "internal/store/records/refs.h"
#include "internal/store/scan/change_lists.h"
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

// The files the save changed against its parent, as status would have listed them; nothing for a
// first checkpoint (every file is new) or when the parent cannot be read (only output is lost).
std::vector<store::FileChange> changedFiles(const std::string& folder, const store::Commit& commit) {
  if (commit.ParentIDs.empty()) return {};
  base::Result<store::Commit> parent = store::LoadCommit(folder, commit.ParentIDs.front());
  if (!parent.ok()) return {};
  const std::vector<store::FileEntry> none;
  return store::producerVisibleFileChangesWithSemantic(
      store::compareFiles(parent->Files ? *parent->Files : none, commit.Files ? *commit.Files : none),
      commit.SemanticChanges);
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
  // A save in a folder of a project ("cd Samples") would start a second history of its files,
  // unnoticed: the producer means the project, which is named. init makes such a folder a project
  // on purpose.
  base::Result<std::string> project = store::ProjectFolderFor(*folderGiven, store::ProjectFolderUse::save);
  if (!project.ok()) return project.error();
  const std::string& folder = *project;
  if (base::Error err = settleInterruptedCloudPull(folder, folderUse::saving)) return err;
  CheckpointAuthor author = currentCheckpointAuthor();
  std::vector<std::string> notices;
  auto commit = store::SaveCheckpointWithAuthor(folder, note, author.accountId, author.username, &notices);
  if (!commit.ok()) {
    if (commit.error().is(store::kVersionChanged)) {
      return base::Error::Wrap("Another save of this idea finished while this one ran, so this checkpoint was not "
                               "recorded. Save it again: tamsel checkpoint saves the folder as it is now.",
                               commit.error());
    }
    return commit.error();
  }
  printCheckpointSaved(*commit, currentIdeaName(folder), note, notices, console, changedFiles(folder, *commit));
  return {};
}

}  // namespace tamsel
