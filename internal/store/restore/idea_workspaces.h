// Idea workspaces: an alternate idea gets a project folder of its own beside the main project
// folder, restored from a checkpoint, linked to the main store and recorded in the ideas file.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/ideas/ideas.h"

namespace store {

// The result of creating an idea: the idea as its own folder shows it, and that folder.
struct IdeaWorkspace {
  Idea idea;                // "idea"
  std::string ProjectRoot;  // "projectRoot"
};
void writeJSON(base::json::Writer& w, const IdeaWorkspace& v);

// Creates the idea with a folder of its own beside the main project folder, started from the
// checkpoint start (empty: the current idea's head); an empty destination is the default one.
// For both forms the caller opens the store first (Init, internal/store/init.h).
base::Result<IdeaWorkspace> CreateIdeaWorkspace(const std::string& projectFolder, const std::string& name,
                                                const std::string& start, const std::string& dest);
// The same behind the object-cache lease, after making the start checkpoint's objects present;
// the context ends it only while objects are fetched. Local copies the cloud holds are compacted
// afterwards, whatever the outcome.
base::Result<IdeaWorkspace> createIdeaWorkspaceContext(const Context& ctx, const std::string& projectFolder,
                                                       const std::string& name, const std::string& start,
                                                       const std::string& dest);

// The folder form of an idea name: letters, decimal digits, combining marks, "-" and "_" kept,
// every run of anything else one blank (none at the start), trimmed.
std::string ideaFolderName(std::string_view name);
// "<project folder name without ' Project'> - <folder form of the name> Project" beside the folder.
std::string DefaultIdeaDestination(const std::string& projectFolder, const std::string& cleanedName);
// The checkpoint an idea starts from: the current idea's head for an empty start ("" when it has
// none), else the checkpoint the reference resolves to.
base::Result<std::string> ideaStartHead(const std::string& folder, const std::string& start);
// Writes the idea's ref, then appends its entry to ideas.json under the lock, checking the name
// and the id again there.
base::Error recordIdea(const std::string& projectFolder, const std::string& id, const std::string& name,
                       const std::string& head, const std::string& newFolder);

}  // namespace store
