#include "plugin/cloud/LocalCloudConnection.h"

#include <sys/stat.h>

#include "plugin/cloud/CloudReplies.h"
#include "plugin/helper/HelperIdeas.h"
#include "plugin/helper/StoreFileRead.h"

namespace {

enum class Entry { none, link, folder, other };

// What the path names itself, a link not followed: the store keeps only real folders and files
// and refuses a link in place of its folder, so its reader does too.
Entry entryAt(const juce::File& file) {
  struct stat info;
  if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0) return Entry::none;
  if (S_ISLNK(info.st_mode)) return Entry::link;
  return S_ISDIR(info.st_mode) ? Entry::folder : Entry::other;
}

}  // namespace

CorvalenLocalCloudConnection loadLocalCloudConnection(const juce::String& projectFolder) {
  CorvalenLocalCloudConnection connection;
  const auto folderText = projectFolder.trim();
  if (!folderText.startsWith("/") && !folderText.startsWith("~")) return connection;
  const juce::File folder(folderText);
  if (!folder.isDirectory()) return connection;

  const auto ownStore = folder.getChildFile(".tamsel");
  if (entryAt(ownStore) == Entry::link) return connection;
  const auto repository = corvalenReadStoreFile(ownStore.getChildFile("repository.json"));
  const bool hasRepository = repository.outcome != CorvalenStoreFileRead::Outcome::missing;
  if (hasRepository && (repository.outcome == CorvalenStoreFileRead::Outcome::unreadable ||
                        !corvalenParseStoreJSON(repository.text).isObject())) {
    return connection;
  }

  const auto storeRoot = repositoryRootForProject(folderText);
  connection.storeRoot = storeRoot.getFullPathName();
  connection.text = "missing";
  const auto store = entryAt(storeRoot);
  if (store == Entry::link) return connection;

  const auto remote = corvalenReadStoreFile(storeRoot.getChildFile("remote.json"));
  switch (remote.outcome) {
    case CorvalenStoreFileRead::Outcome::missing:
      // Without repository.json the folder is its own store: no remote.json, no link. An idea
      // folder's store lies elsewhere and answers only when it is there.
      connection.found = !hasRepository || store == Entry::folder;
      return connection;
    case CorvalenStoreFileRead::Outcome::unreadable:
      return connection;
    case CorvalenStoreFileRead::Outcome::read:
      break;
  }
  CorvalenHelperResult link;
  fillCloudRemote(link, corvalenParseStoreJSON(remote.text).getDynamicObject());
  if (!link.hasRemote) return connection;
  connection.found = true;
  connection.remote = link.remote;
  connection.text = remote.text;
  return connection;
}
