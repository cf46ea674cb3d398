// Which idea a project folder shows, the ideas as clients see them, and switching between them:
// the ideas of ideas/ideas.h with their heads (records/refs.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/ideas/ideas.h"

namespace store {

// The idea with that id (ignoring case and surrounding white space) or name, with its head and
// its "current" flag as the folder shows it; "idea %q not found" with the selector as given.
base::Result<Idea> ideaByID(const std::string& projectFolder, std::string_view selector);
// The same, but "idea %q not found" names the selector without surrounding white space.
base::Result<Idea> resolveIdea(const std::string& projectFolder, std::string_view selector);
// The idea with that id or name, or nullopt when the reference is blank, there is no store, or
// no idea matches. The returned id always passes validIdeaID.
base::Result<std::optional<Idea>> resolveIdeaIfConfigured(const std::string& projectFolder, std::string_view reference);

// ---- operations for clients (command line, helper routes); the caller opens the store first
// (Init, internal/store/init.h; InitIfPresent before ListIdeas, a read) ----

// The idea the folder shows.
base::Result<Idea> CurrentIdea(const std::string& projectFolder);
// Every idea of the folder's repository in file order; only the folder's own idea is current.
base::Result<std::vector<Idea>> ListIdeas(const std::string& projectFolder);
// Makes the idea current for the folder (ideas.json and the folder's workspace record). Project
// files are not touched. An idea whose folder is another one is refused ("idea %q uses project
// folder %s; open that folder instead"). The result's "current" flag tells what the folder
// shows afterwards: a folder recorded for its own idea stays on it.
base::Result<Idea> SwitchIdea(const std::string& projectFolder, std::string_view selector);

}  // namespace store
