#include "cmd/tamsel/command_output.h"

#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/short_id.h"

namespace tamsel {

void printCheckpointSaved(const store::Commit& commit, const std::optional<std::string>& ideaName,
                          const std::string& note, Console& console) {
  std::ostream& out = console.out;
  out << "Saved checkpoint " << shortID(commit.ID) << '\n';
  if (ideaName) out << "Idea: " << *ideaName << '\n';
  if (!note.empty()) out << "Note: " << note << '\n';
  out << "Files: " << (commit.Files ? commit.Files->size() : 0) << '\n';
  if (!commit.SourceDAW.empty()) out << "DAW: " << commit.SourceDAW << '\n';
  if (!commit.ProjectDocuments.empty()) out << "Project Documents: " << commit.ProjectDocuments.size() << '\n';
  if (commit.AbletonSets && !commit.AbletonSets->empty()) out << "Ableton Sets: " << commit.AbletonSets->size() << '\n';
  printSummary(commit.Summary, console);
}

void printStatus(const store::Status& status, Console& console) {
  std::ostream& out = console.out;
  if (status.LatestID.empty()) {
    out << "No checkpoints yet.\n";
  } else {
    out << "Latest checkpoint: " << shortID(status.LatestID) << '\n';
  }
  for (const std::string& notice : status.Notices) out << "Note: " << notice << '\n';
  if (status.FileChanges.empty() && status.SemanticChanges.empty()) {
    // Parse errors are not shown then: an unchanged unreadable set was reported when it was saved.
    out << "No project changes detected.\n";
    return;
  }
  if (!status.FileChanges.empty()) {
    out << "Files:\n";
    for (const store::FileChange& change : status.FileChanges) {
      out << "  " << change.Change << ' ' << change.Path << '\n';
    }
  }
  printSummary(status.SemanticChanges, console);
  for (const std::string& warning : status.ParseErrors) out << "Parser warning: " << warning << '\n';
}

void printHistory(const std::vector<store::Commit>& commits, Console& console) {
  if (commits.empty()) {
    console.out << "No checkpoints yet.\n";
    return;
  }
  for (const store::Commit& commit : commits) {
    console.out << shortID(commit.ID) << "  " << commit.CreatedAt;
    if (!commit.Message.empty()) console.out << "  " << commit.Message;
    console.out << '\n';
  }
}

void printIdeaList(const std::vector<store::Idea>& ideas, Console& console) {
  for (const store::Idea& idea : ideas) {
    console.out << (idea.Current ? "*" : " ") << ' ' << idea.Name << " (" << idea.ID << ")  "
                << (idea.HeadID.empty() ? std::string("no checkpoints") : "latest " + shortID(idea.HeadID));
    if (!idea.ProjectRoot.empty()) console.out << "  " << idea.ProjectRoot;
    console.out << '\n';
  }
}

void printCurrentIdea(const store::Idea& idea, Console& console) {
  console.out << "Current idea: " << idea.Name << " (" << idea.ID << ")\n";
  if (!idea.HeadID.empty()) console.out << "Latest checkpoint: " << shortID(idea.HeadID) << '\n';
}

void printIdeaCreated(const store::Idea& idea, Console& console) {
  console.out << "Created alternate idea: " << idea.Name << " (" << idea.ID << ")\n";
  console.out << "Project folder: " << idea.ProjectRoot << '\n';
  if (!idea.HeadID.empty()) console.out << "Starts at checkpoint: " << shortID(idea.HeadID) << '\n';
  console.out << "Open the new project folder in Ableton before making changes to this idea.\n";
}

void printIdeaSwitched(const store::Idea& idea, Console& console) {
  console.out << "Switched current idea to: " << idea.Name << " (" << idea.ID << ")\n";
  console.out << "Project files were not changed.\n";
  if (!idea.HeadID.empty()) console.out << "Latest checkpoint: " << shortID(idea.HeadID) << '\n';
}

}  // namespace tamsel
