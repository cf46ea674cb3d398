/*
 * Turns the entries of the idea configuration into the Idea records clients see, by joining each
 * with its head from the refs and a flag for whether the folder shows it. Lookups go from selector
 * to entry to record, and the public operations first make the folder absolute. The flag comes
 * from currentIdeaID for that folder, not from the configuration's own Current, so two folders
 * sharing one store can each show a different idea. Switching updates the shared configuration,
 * then the folder's workspace record, and then reads the outcome back.
 */
#include "internal/store/records/current_idea.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/records/refs.h"
#include "internal/store/ideas/workspace.h"

namespace store {

namespace {

// The client record of an entry; its id is checked before it names a ref file.
base::Result<Idea> ideaRecord(const std::string& folder, const ideaMetadata& entry, const std::string& currentID) {
  // The id comes from a stored file and becomes part of a path in readRef, so this check has to
  // stay ahead of that call.
  if (!validIdeaID(entry.ID)) return invalidIdeaIDError(entry.ID);
  // An idea without a checkpoint has an empty head and is no error; a ref that cannot be read is
  // one.
  base::Result<std::string> head = readRef(folder, entry.ID);
  if (!head.ok()) return head.error();
  Idea idea;
  idea.ID = entry.ID;
  idea.Name = entry.Name;
  idea.HeadID = *head;
  idea.ProjectRoot = entry.ProjectRoot;
  idea.Current = entry.ID == currentID;
  return idea;
}

}  // namespace

base::Result<Idea> ideaByID(const std::string& projectFolder, std::string_view selector) {
  base::Result<ideaConfig> config = loadIdeaConfig(projectFolder);
  if (!config.ok()) return config.error();
  std::optional<ideaMetadata> entry = findIdeaMetadata(*config, selector);
  if (!entry) return base::Error::New("idea " + base::quote(selector) + " not found");
  base::Result<std::string> current = currentIdeaID(projectFolder);
  if (!current.ok()) return current.error();
  return ideaRecord(projectFolder, *entry, *current);
}

// Looks the selector up once itself only to report a miss with the trimmed text: "  Outro " is
// named as "Outro". A match goes on to ideaByID under its exact id.
base::Result<Idea> resolveIdea(const std::string& projectFolder, std::string_view selector) {
  base::Result<ideaConfig> config = loadIdeaConfig(projectFolder);
  if (!config.ok()) return config.error();
  std::optional<ideaMetadata> entry = findIdeaMetadata(*config, selector);
  if (!entry) return base::Error::New("idea " + base::quote(base::trimSpace(selector)) + " not found");
  return ideaByID(projectFolder, entry->ID);
}

base::Result<std::optional<Idea>> resolveIdeaIfConfigured(const std::string& projectFolder,
                                                          std::string_view reference) {
  // No value means that the reference names no idea here, so the caller may try another meaning.
  // Real failures, such as an unreadable configuration, are returned as errors and must not be
  // mistaken for that.
  if (base::trimSpace(reference).empty()) return std::optional<Idea>();
  base::Result<bool> hasStore = hasStoreFolder(projectFolder);
  if (!hasStore.ok()) return hasStore.error();
  if (!*hasStore) return std::optional<Idea>();
  // Only success matters here; the resolved path is not used further down.
  base::Result<std::string> store = resolveLinkedRepository(projectFolder);
  if (!store.ok()) return store.error();
  // Has to come before the load below, which reads the configuration this call ensures.
  if (base::Error err = ensureIdeaConfig(projectFolder)) return err;
  base::Result<ideaConfig> config = loadIdeaConfig(projectFolder);
  if (!config.ok()) return config.error();
  std::optional<ideaMetadata> entry = findIdeaMetadata(*config, reference);
  if (!entry) return std::optional<Idea>();
  base::Result<Idea> idea = ideaByID(projectFolder, entry->ID);
  if (!idea.ok()) return idea.error();
  return std::optional<Idea>(std::move(idea).value());
}

base::Result<Idea> CurrentIdea(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  base::Result<std::string> current = currentIdeaID(*root);
  if (!current.ok()) return current.error();
  return ideaByID(*root, *current);
}

base::Result<std::vector<Idea>> ListIdeas(const std::string& projectFolder) {
  // A listing is a read: a folder without a store has only its main idea (its caller opens
  // the store only when there is one, InitIfPresent).
  base::Result<std::string> folder = absDir(projectFolder);
  if (!folder.ok()) return folder.error();
  base::Result<bool> hasStore = hasStoreFolder(*folder);
  if (!hasStore.ok()) return hasStore.error();
  // This entry is built in memory, with no head and marked current, so listing such a folder
  // writes nothing to disk.
  if (!*hasStore) return std::vector<Idea>{Idea{kMainIdeaID, kMainIdeaName, "", *folder, true}};
  base::Result<ideaConfig> config = loadIdeaConfig(*folder);
  if (!config.ok()) return config.error();
  base::Result<std::string> current = currentIdeaID(*folder);
  if (!current.ok()) return current.error();
  std::vector<Idea> ideas;
  ideas.reserve(config->Ideas.size());
  for (const ideaMetadata& entry : config->Ideas) {
    // One entry with an invalid id or unreadable ref fails the whole listing, so a caller never
    // gets a list with ideas silently missing.
    base::Result<Idea> idea = ideaRecord(*folder, entry, *current);
    if (!idea.ok()) return idea.error();
    ideas.push_back(std::move(idea).value());
  }
  return ideas;
}

base::Result<Idea> SwitchIdea(const std::string& projectFolder, std::string_view selector) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  base::Result<Idea> idea = resolveIdea(*root, selector);
  if (!idea.ok()) return idea.error();
  // An empty ProjectRoot means that the idea has no folder of its own and can be switched to from
  // here. The paths are compared with samePath, not as plain text. The refusal comes before
  // anything is written.
  if (!idea->ProjectRoot.empty() && !samePath(idea->ProjectRoot, *root)) {
    return base::Error::New("idea " + base::quote(idea->Name) + " uses project folder " +
                            base::quote(idea->ProjectRoot) + "; open that folder instead");
  }
  const std::string id = idea->ID;
  base::Error err = updateIdeaConfig(*root, [&](ideaConfig& config) -> base::Result<bool> {
    // Returning false reports that nothing changed. The workspace record is still written
    // afterwards, since it may differ even when the configuration already names this idea.
    if (config.Current == id) return false;
    config.Current = id;
    return true;
  });
  if (err) return err;
  if (base::Error writeErr = writeWorkspaceCurrent(*root, id)) return writeErr;
  // Read back rather than assumed: switching the main folder to an idea without a folder moves the
  // configuration's Current, yet the folder still shows main, so the result's Current is false.
  return ideaByID(*root, id);
}

}  // namespace store
