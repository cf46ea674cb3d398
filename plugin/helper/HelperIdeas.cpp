#include "plugin/helper/HelperIdeas.h"

#include <algorithm>

#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/StoreFileRead.h"
#include "plugin/runtime/HostDaw.h"
#include "plugin/runtime/SameFolder.h"

namespace {

// The store's small JSON files; anything larger is not one of ours and is treated as absent
// rather than read whole into memory.
constexpr std::size_t maxStoreFileBytes = 4 * 1024 * 1024;

// A path text as an absolute file, without JUCE's assertion on relative paths.
juce::File absoluteFile(const juce::String& text) {
  if (text.startsWithChar('/') || text.startsWithChar('~')) return juce::File(text);
  return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

// The JSON document of a store file; void when it is missing, a link, a folder or a pipe, too
// large, not text or unreadable (the store-file reader's rules).
juce::var readStoreFile(const juce::File& file) {
  const auto read = corvalenReadStoreFile(file, maxStoreFileBytes);
  if (read.outcome != CorvalenStoreFileRead::Outcome::read) return {};
  return corvalenParseStoreJSON(read.text);
}

juce::String mainFolderFor(const juce::File& storeFolder) {
  return storeFolder.getFileName() == ".tamsel" ? storeFolder.getParentDirectory().getFullPathName()
                                                : juce::String();
}

// The first idea with a folder that is `projectFolder`, or none.
const CorvalenIdea* ideaOfFolder(const juce::Array<CorvalenIdea>& ideas, const juce::String& projectFolder) {
  for (const auto& idea : ideas) {
    if (idea.projectRoot.isNotEmpty() && pelmo::sameFolder(projectFolder, idea.projectRoot)) return &idea;
  }
  return nullptr;
}

void markCurrent(juce::Array<CorvalenIdea>& ideas, const juce::String& id) {
  for (auto& idea : ideas) idea.current = idea.id == id;
}

}  // namespace

CorvalenIdea parseIdea(const juce::DynamicObject* object) {
  CorvalenIdea idea;
  if (object == nullptr) return idea;
  idea.id = textProperty(object, "id");
  idea.name = textProperty(object, "name");
  idea.projectRoot = textProperty(object, "projectRoot");
  const auto& current = object->getProperty("current");
  idea.current = current.isBool() && static_cast<bool>(current);
  return idea;
}

CorvalenIdea mainIdea() {
  CorvalenIdea idea;
  idea.id = "main";
  idea.name = "Main";
  idea.current = true;
  return idea;
}

juce::File repositoryRootForProject(const juce::String& projectFolder) {
  const auto folder = projectFolder.trim();
  if (folder.isEmpty()) return {};
  const auto ownStore = absoluteFile(folder).getChildFile(".tamsel");
  const auto repository = readStoreFile(ownStore.getChildFile("repository.json"));
  const auto storeRoot = textProperty(repository.getDynamicObject(), "storeRoot").trim();
  if (storeRoot.isEmpty()) return ownStore;
  if (storeRoot.startsWithChar('/') || storeRoot.startsWithChar('~')) return juce::File(storeRoot);
  return ownStore.getChildFile(storeRoot);
}

void fillMainProjectFolder(juce::Array<CorvalenIdea>& ideas, const juce::File& storeFolder) {
  const auto mainFolder = mainFolderFor(storeFolder);
  if (mainFolder.isEmpty()) return;
  for (auto& idea : ideas) {
    if (idea.id == "main" && idea.projectRoot.isEmpty()) idea.projectRoot = mainFolder;
  }
}

void normalizeCurrentIdeaForFolder(juce::Array<CorvalenIdea>& ideas, const juce::String& projectFolder) {
  const auto* folderIdea = ideaOfFolder(ideas, projectFolder);
  if (folderIdea == nullptr) return;
  const auto folderId = folderIdea->id;
  for (const auto& idea : ideas) {
    if (!idea.current) continue;
    if (idea.id == folderId) return;
    // An alternate without a recorded folder may still be the one shown: leave it.
    if (idea.projectRoot.isEmpty() && idea.id != "main") return;
    break;
  }
  markCurrent(ideas, folderId);
}

CorvalenHelperResult makeIdeasEndpointError(int httpStatus) {
  CorvalenHelperResult result;
  result.httpStatus = httpStatus;
  result.message = httpStatus == 404 ? corvalenOutOfSyncReinstallText(corvalenHostDawName())
                                     : "Pelmo is unavailable";
  return result;
}

juce::String ideasStamp(const juce::String& projectFolder) {
  const auto folder = projectFolder.trim();
  if (folder.isEmpty()) return {};
  juce::String stamp;
  for (const auto& file : {repositoryRootForProject(folder).getChildFile("ideas.json"),
                           absoluteFile(folder).getChildFile(".tamsel").getChildFile("workspace.json")}) {
    stamp << juce::String(file.getLastModificationTime().toMilliseconds()) << ":" << juce::String(file.getSize()) << ";";
  }
  return stamp;
}

CorvalenHelperResult loadIdeasFromLocalMetadata(const juce::String& projectFolder) {
  CorvalenHelperResult result;
  const auto folder = projectFolder.trim();
  if (folder.isEmpty()) return result;
  result.projectRoot = folder;

  const auto ownStore = absoluteFile(folder).getChildFile(".tamsel");
  const auto storeFolder = repositoryRootForProject(folder);
  const auto mainFolder = mainFolderFor(storeFolder);
  const auto ideasDocument = readStoreFile(storeFolder.getChildFile("ideas.json"));
  const auto* ideasObject = ideasDocument.getDynamicObject();
  if (ideasObject == nullptr) {
    // A main project that has no ideas yet has the main one; an alternate idea's folder whose
    // repository cannot be read has nothing to show.
    if (!storeFolder.getFullPathName().equalsIgnoreCase(ownStore.getFullPathName())) return result;
    auto main = mainIdea();
    main.projectRoot = mainFolder;
    result.ideas.add(main);
    result.ok = true;
    result.message = "Loaded ideas locally";
    return result;
  }

  const auto workspace = readStoreFile(ownStore.getChildFile("workspace.json"));
  auto wanted = textProperty(workspace.getDynamicObject(), "current").trim();
  if (wanted.isEmpty()) wanted = textProperty(ideasObject, "current").trim();
  if (wanted.isEmpty()) wanted = "main";

  juce::Array<CorvalenIdea> ideas;
  if (const auto* entries = ideasObject->getProperty("ideas").getArray()) {
    for (const auto& entry : *entries) {
      auto idea = parseIdea(entry.getDynamicObject());
      if (idea.id.isEmpty()) continue;
      if (idea.id == "main" && idea.projectRoot.isEmpty()) idea.projectRoot = mainFolder;
      ideas.add(idea);
    }
  }
  const bool hasMain = std::any_of(ideas.begin(), ideas.end(), [](const CorvalenIdea& idea) { return idea.id == "main"; });
  if (!hasMain) {
    auto main = mainIdea();
    main.projectRoot = mainFolder;
    ideas.insert(0, main);
  }
  fillMainProjectFolder(ideas, storeFolder);

  // The wanted idea must be the folder's own when it lives in another folder.
  const auto* folderIdea = ideaOfFolder(ideas, folder);
  const auto folderId = folderIdea == nullptr ? juce::String() : folderIdea->id;
  const auto found = std::find_if(ideas.begin(), ideas.end(), [&](const CorvalenIdea& idea) { return idea.id == wanted; });
  if (found != ideas.end()) {
    const bool keep = found->projectRoot.isEmpty() || pelmo::sameFolder(found->projectRoot, folder) || folderId.isEmpty();
    if (!keep) wanted = folderId;
  } else {
    wanted = folderId.isNotEmpty() ? folderId : juce::String("main");
  }
  markCurrent(ideas, wanted);
  normalizeCurrentIdeaForFolder(ideas, folder);

  result.ideas = ideas;
  result.ok = true;
  result.message = "Loaded ideas locally";
  return result;
}
