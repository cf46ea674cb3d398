#include "cmd/tamsel/command_output.h"

#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/helper/routes/short_id.h"
#include "internal/base/quote.h"
#include "internal/store/scan/change_lists.h"

namespace tamsel {

// Every text that comes from a file name, a note, a set or an error goes through
// base::escapeControls before it reaches the terminal.
using base::escapeControls;

namespace {

// Identifiers come from records on disk, so they are escaped like any other text.
std::string shownID(std::string_view id) { return escapeControls(shortID(id)); }

}  // namespace

void printCheckpointSaved(const store::Commit& commit, const std::optional<std::string>& ideaName,
                          const std::string& note, const std::vector<std::string>& notices, Console& console,
                          const std::vector<store::FileChange>& changed) {
  std::ostream& out = console.out;
  out << "Saved checkpoint " << shownID(commit.ID) << '\n';
  if (ideaName) out << "Idea: " << escapeControls(*ideaName) << '\n';
  if (!note.empty()) out << "Note: " << escapeControls(note) << '\n';
  // Not "Files:": status lists its changes under that label, and this counts every saved file.
  out << "Files in checkpoint: " << (commit.Files ? commit.Files->size() : 0) << '\n';
  if (!commit.SourceDAW.empty()) out << "DAW: " << escapeControls(commit.SourceDAW) << '\n';
  if (!commit.ProjectDocuments.empty()) out << "Project Documents: " << commit.ProjectDocuments.size() << '\n';
  if (commit.AbletonSets && !commit.AbletonSets->empty()) out << "Ableton Sets: " << commit.AbletonSets->size() << '\n';
  printSummary(commit.Summary, console);
  // A change no sentence describes (a take lane, a replaced sample) is still named by its file.
  if (!changed.empty()) {
    out << "Changed files:\n";
    for (const store::FileChange& change : changed) {
      out << "  " << change.Change << ' ' << escapeControls(change.Path) << '\n';
    }
  }
  // A set saved while it does not read is kept byte for byte, but says nothing of its music.
  for (const std::string& warning : store::producerVisibleParseErrors(store::parseErrorsForCommit(commit))) {
    out << "Parser warning: " << escapeControls(warning) << '\n';
  }
  // "Notice", not "Note": that label already carries the checkpoint's own note.
  for (const std::string& notice : notices) out << "Notice: " << escapeControls(notice) << '\n';
}

void printStatus(const store::Status& status, Console& console) {
  std::ostream& out = console.out;
  if (status.LatestID.empty()) {
    out << "No checkpoints yet.\n";
  } else {
    out << "Latest checkpoint: " << shownID(status.LatestID) << '\n';
  }
  for (const std::string& notice : status.Notices) out << "Note: " << escapeControls(notice) << '\n';
  if (status.FileChanges.empty() && status.SemanticChanges.empty()) out << "No project changes detected.\n";
  if (!status.FileChanges.empty()) {
    out << "Files:\n";
    for (const store::FileChange& change : status.FileChanges) {
      out << "  " << change.Change << ' ' << escapeControls(change.Path) << '\n';
    }
  }
  printSummary(status.SemanticChanges, console);
  for (const std::string& warning : status.ParseErrors) out << "Parser warning: " << escapeControls(warning) << '\n';
}

void printHistory(const std::vector<store::Commit>& commits, Console& console) {
  if (commits.empty()) {
    console.out << "No checkpoints yet.\n";
    return;
  }
  for (const store::Commit& commit : commits) {
    console.out << shownID(commit.ID) << "  " << escapeControls(commit.CreatedAt);
    if (!commit.Message.empty()) console.out << "  " << escapeControls(commit.Message);
    console.out << '\n';
  }
}

void printIdeaList(const std::vector<store::Idea>& ideas, Console& console) {
  for (const store::Idea& idea : ideas) {
    console.out << (idea.Current ? "*" : " ") << ' ' << escapeControls(idea.Name) << " (" << escapeControls(idea.ID) << ")  "
                << (idea.HeadID.empty() ? std::string("no checkpoints") : "latest " + shownID(idea.HeadID));
    if (!idea.ProjectRoot.empty()) console.out << "  " << escapeControls(idea.ProjectRoot);
    console.out << '\n';
  }
}

void printCurrentIdea(const store::Idea& idea, Console& console) {
  console.out << "Current idea: " << escapeControls(idea.Name) << " (" << escapeControls(idea.ID) << ")\n";
  if (!idea.HeadID.empty()) console.out << "Latest checkpoint: " << shownID(idea.HeadID) << '\n';
}

void printIdeaCreated(const store::Idea& idea, std::string_view daw, Console& console) {
  console.out << "Created alternate idea: " << escapeControls(idea.Name) << " (" << escapeControls(idea.ID) << ")\n";
  console.out << "Project folder: " << escapeControls(idea.ProjectRoot) << '\n';
  if (!idea.HeadID.empty()) console.out << "Starts at checkpoint: " << shownID(idea.HeadID) << '\n';
  const char* app = daw == daw::kFLStudio ? "FL Studio" : daw == daw::kAbleton ? "Ableton" : "your DAW";
  console.out << "Open the new project folder in " << app << " before making changes to this idea.\n";
}

void printIdeaSwitched(const store::Idea& idea, Console& console) {
  console.out << "Switched current idea to: " << escapeControls(idea.Name) << " (" << escapeControls(idea.ID) << ")\n";
  console.out << "Project files were not changed.\n";
  if (!idea.HeadID.empty()) console.out << "Latest checkpoint: " << shownID(idea.HeadID) << '\n';
}

}  // namespace tamsel
