#include "internal/store/restore/repository_copy.h"

#include "internal/base/path_text.h"
#include "internal/store/cloud/cloud_resolver.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/fs/store_names.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/scan/project_items.h"

namespace store {

namespace {

// The source folder's own transfer record: a copy would make the new folder read as a pull or
// an upload cut off (and have the next request finish it there).
constexpr const char* kTransferJournal = "sync-journal.json";

// Walks src in lexical order, recreating folders under dst and copying everything else but the
// names skipped at its top.
base::Error copyTree(const std::string& src, const std::string& dst, const char* skipped = nullptr) {
  if (auto err = mkdirAll(dst, 0755)) return err;
  auto entries = sortedDirectoryEntries(src, EntryDetail::kKind);
  if (!entries.ok()) return entries.error();
  for (const auto& entry : *entries) {
    if (skipped != nullptr && entry.name == skipped) continue;
    const std::string from = base::joinPath(src, entry.name);
    const std::string to = base::joinPath(dst, entry.name);
    if (entry.isDir) {
      if (auto err = copyTree(from, to)) return err;
    } else if (auto err = copyFile(from, to)) {
      return err;
    }
  }
  return {};
}

// Fills the destination's project library from the source with every history object of the
// destination's checkpoints.
base::Error copyProjectHistoryObjects(const std::string& sourceFolder, const std::string& destinationFolder) {
  auto objects = projectHistoryObjects(destinationFolder);
  if (!objects.ok()) return objects.error();
  const Context background;
  for (const auto& [id, object] : *objects) {
    auto path = ResolveCloudObject(background, sourceFolder, id);
    if (!path.ok()) return path.error();
    auto preserved = preserveProjectObject(destinationFolder, *path, object);
    if (!preserved.ok()) return preserved.error();
  }
  return {};
}

}  // namespace

base::Error copyRepository(const std::string& sourceFolder, const std::string& destinationFolder) {
  // The shared lease keeps the disposable cache from being trimmed while objects are copied.
  auto lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  const std::string source = repositoryRoot(sourceFolder);
  const std::string target = base::joinPath(destinationFolder, kStoreDirName);
  if (samePath(source, target)) return {};
  if (auto err = copyTree(source, target, kTransferJournal)) return err;
  if (auto err = copyProjectHistoryObjects(sourceFolder, destinationFolder)) return err;
  return copyOriginalSetObjects(sourceFolder, destinationFolder);
}

}  // namespace store
