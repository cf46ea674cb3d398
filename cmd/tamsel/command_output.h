// What the store commands print, kept apart from the store calls so the wording is tested alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamsel/command.h"
#include "internal/store/records/commit.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/status.h"

namespace tamsel {

// After a checkpoint save: identifier, idea (left out when unknown), note, counts, summary, the
// files changed since the parent (when given and not empty, "Changed files:" with one line each,
// as status lists them), the sets that were saved but could not be read ("Parser warning:" lines)
// and the scan's notices of what was not saved ("Notice:" lines).
void printCheckpointSaved(const store::Commit& commit, const std::optional<std::string>& ideaName,
                          const std::string& note, const std::vector<std::string>& notices, Console& console,
                          const std::vector<store::FileChange>& changed = {});

// The changes since the latest checkpoint: notices, then file changes and sentences, or "No
// project changes detected." when nothing changed, then the sets that could not be read.
void printStatus(const store::Status& status, Console& console);

// Newest first, one line per checkpoint: short identifier, creation time and note.
void printHistory(const std::vector<store::Commit>& commits, Console& console);

// One line per idea, the current one marked with "*".
void printIdeaList(const std::vector<store::Idea>& ideas, Console& console);
void printCurrentIdea(const store::Idea& idea, Console& console);
// daw: the kind of the checkpoint the idea starts at, which the new folder opens in.
void printIdeaCreated(const store::Idea& idea, std::string_view daw, Console& console);
void printIdeaSwitched(const store::Idea& idea, Console& console);

}  // namespace tamsel
