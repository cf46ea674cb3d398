#include "internal/store/scan/history_objects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/record_cache.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/project_items.h"
#include "internal/store/records/refs.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/ideas/workspace.h"

namespace store {

namespace {

// The checkpoint ids of the records in S/commits, in name order.
base::Result<std::vector<std::string>> storedCheckpointIDs(const std::string& projectFolder) {
  auto entries = sortedDirectoryEntries(base::joinPath(repositoryRoot(projectFolder), "commits"), EntryDetail::kKind);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> ids;
  for (const auto& entry : *entries) {
    if (entry.isDir || !entry.name.ends_with(".json")) continue;
    ids.push_back(std::string(kObjectIDPrefix) + entry.name.substr(0, entry.name.size() - 5));
  }
  return ids;
}

base::Error removeLegacyCopy(const std::string& projectFolder, std::string_view id) {
  const std::string legacy = legacyObjectPath(projectFolder, id);
  if (auto err = downloadRegularFile(repositoryRoot(projectFolder), legacy)) {
    if (err.is(base::kNotFound)) return {};
    return err;
  }
  if (base::Error err = removeFile(legacy)) return err;
  processFileCache().invalidate(legacy);
  return {};
}

// Places one history object in the project library from wherever a verified copy is found
// (with removeLegacy, also removes its legacy copy); false when no sound copy exists anywhere.
base::Result<bool> migrateObject(const std::string& projectFolder, const std::string& main,
                                 const CloudObject& object, bool removeLegacy) {
  auto present = downloadRegularFile(main, objectPath(projectFolder, object.ID));
  if (present && !present.is(base::kNotFound)) return present;
  if (present) {
    auto copy = verifiedObjectPath(projectFolder, object.ID);
    if (!copy.ok()) {
      if (copy.error().is(base::kNotFound)) return false;
      if (copy.error().is(kObjectChecksumMismatch) && !removeLegacy) return false;
      return copy.error();
    }
    auto preserved = preserveProjectObject(projectFolder, *copy, object);
    if (!preserved.ok()) return preserved.error();
  }
  if (removeLegacy) {
    if (auto err = removeLegacyCopy(projectFolder, object.ID)) return err;
  }
  return true;
}

// What opening the store has migrated, so that a save reads only the records it has not met
// before instead of the whole history. Every note states what was true when it was written, and
// the library never loses an object, so a note stays true: racing writers are harmless, and a
// lost or damaged note costs one full migration. It is this computer's own bookkeeping, so it
// lives in the store folder, not in the library that holds only content; it names the library
// folder it describes, so a store copied or moved without that library never trusts it.
struct MigratedRecords {
  std::string Library;               // "library": device and inode of the library folder
  std::vector<std::string> Records;  // "records": digests of records whose objects were placed
  std::vector<CloudObject> Missing;  // "missing": their objects that no copy was found of
};
template <class Fields>
void recordFields(Fields& f, MigratedRecords& v) {
  f.field("library", v.Library)
      .field("records", v.Records)
      .field("missing", v.Missing);
}

void writeJSON(base::json::Writer& w, const MigratedRecords& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, MigratedRecords& out) {
  return base::json::readRecord(v, "MigratedRecords", out);
}

std::string migratedRecordsPath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), kMigratedRecordsFileName);
}
// Where versions before kept the note: the top of the library.
std::string libraryMigratedRecordsPath(const std::string& projectFolder) {
  return base::joinPath(projectObjectLibraryRoot(projectFolder), kMigratedRecordsFileName);
}

std::string libraryIdentity(const std::string& projectFolder) {
  auto info = statPath(projectObjectLibraryRoot(projectFolder));
  if (!info.ok() || !info->isDir()) return "";
  return std::to_string(info->device) + ":" + std::to_string(info->inode);
}

// The note that holds for this library: the store's, else one an older version left in the
// library itself. False when there is none to trust.
bool readMigratedRecords(const std::string& projectFolder, MigratedRecords& out) {
  if (!store::readJSON(migratedRecordsPath(projectFolder), out)) {
    const std::string library = libraryIdentity(projectFolder);
    if (!library.empty() && out.Library == library) return true;
  }
  out = MigratedRecords{};
  return !store::readJSON(libraryMigratedRecordsPath(projectFolder), out);
}

void writeMigratedRecords(const std::string& projectFolder, MigratedRecords marker) {
  // The note only saves work: when it cannot be written, the next opening migrates again.
  const std::string root = projectObjectLibraryRoot(projectFolder);
  if (makeDurableLibraryDirectories(root)) return;
  marker.Library = libraryIdentity(projectFolder);
  if (marker.Library.empty()) return;
  std::sort(marker.Records.begin(), marker.Records.end());
  marker.Records.erase(std::unique(marker.Records.begin(), marker.Records.end()), marker.Records.end());
  if (store::writeJSON(migratedRecordsPath(projectFolder), marker)) return;
  // The library holds content only: an older version's note goes once the store holds its own.
  (void)::unlink(libraryMigratedRecordsPath(projectFolder).c_str());
}

// True when some copy of an object found nowhere before may have arrived since (a download
// into the cache, a legacy copy put back): cheap checks of names only.
bool copyMayExist(const std::string& projectFolder, const std::string& id) {
  if (!validObjectID(id)) return false;
  std::vector<std::string> places = {objectPath(projectFolder, id), legacyObjectPath(projectFolder, id)};
  for (auto path : {CloudObjectLibraryPath(id), CloudObjectCachePath(id)}) {
    if (path.ok()) places.push_back(*path);
  }
  return std::any_of(places.begin(), places.end(), [](const std::string& p) { return lstatPath(p).ok(); });
}

// The objects that the new records share with parents the note already holds. A noted record's
// objects were all placed when it was noted, except those it lists as missing (gone through
// again anyway), and the library never loses one: a pulled record of thousands of files of which
// a few changed needs only those few placed. A parent that cannot be read shares nothing.
std::set<std::string> objectsOfKnownParents(const std::string& projectFolder, const std::vector<std::string>& records,
                                            const std::set<std::string>& known) {
  std::set<std::string> parents;
  for (const std::string& id : records) {
    base::Result<Commit> commit = validatedCloudStorageCommit(projectFolder, id);
    if (!commit.ok()) continue;
    for (const std::string& parent : commit->ParentIDs) {
      if (known.contains(std::string(objectDigest(parent)))) parents.insert(parent);
    }
  }
  std::set<std::string> shared;
  for (const std::string& parent : parents) {
    base::Result<Commit> commit = validatedCloudStorageCommit(projectFolder, parent);
    if (!commit.ok() || !commit->Files) continue;
    for (const FileEntry& file : *commit->Files) shared.insert(file.Blob);
  }
  return shared;
}

// The objects named by the given records; a record that cannot be read stops the gathering.
base::Result<std::map<std::string, CloudObject>> historyObjectsOf(const std::string& projectFolder,
                                                                  const std::vector<std::string>& ids) {
  std::map<std::string, CloudObject> objects;
  for (const auto& id : ids) {
    auto commit = validatedCloudStorageCommit(projectFolder, id);
    // An intact record that names unsafe paths is one no version of this program writes: it
    // came from a service, has no object this store could place safely, and must not stop the
    // producer's saves.
    if (!commit.ok() && commit.error().is(kUnsafeCheckpointRecord)) continue;
    if (!commit.ok()) {
      return base::Error::Wrap("checkpoint " + shortCheckpointID(id) +
                                   " could not be read; the project history may be damaged: " +
                                   commit.error().message(),
                               commit.error());
    }
    if (!commit->Files) continue;
    for (const auto& file : *commit->Files) {
      auto it = objects.find(file.Blob);
      if (it != objects.end() && it->second.Size != file.Size) {
        return base::Error::New("inconsistent checkpoint original size");
      }
      // The entry met last names the object (its path in the newest record listing it).
      CloudObject object;
      object.ID = file.Blob;
      object.Kind = "blob";
      object.Size = file.Size;
      object.Name = file.Path;
      objects[file.Blob] = std::move(object);
    }
  }
  return objects;
}

}  // namespace

base::Result<Commit> validatedCloudStorageCommit(const std::string& projectFolder, std::string_view id) {
  if (!validObjectID(id)) return base::Error::New("invalid cloud checkpoint ID");
  const std::string path = commitPath(projectFolder, id);
  if (auto err = downloadRegularFile(repositoryRoot(projectFolder), path)) return err;
  // The identifier is checked against the file's own bytes, not against the record parsed and
  // written again: a field this version does not know must not make a sound record look damaged.
  checkpointRecordCache& cache = processCheckpointRecordCache();
  // Taken before the read: a file replaced meanwhile carries another status next time.
  base::Result<FileInfo> status = lstatPath(path);
  const bool keepable = status.ok() && status->isRegular();
  if (keepable) {
    if (std::shared_ptr<const Commit> kept = cache.find(path, *status, true)) return *kept;
  }
  auto bytes = readFileBytes(path);
  if (!bytes.ok()) return bytes.error();
  cache.countVerification();
  base::Result<Commit> decoded = base::Error::New("not decoded");
  // Decoded unchecked from this file before: its bytes need hashing, not decoding again, as long
  // as the bytes just read are that file's (its status is still the one it was decoded under).
  if (std::shared_ptr<const Commit> unchecked = keepable ? cache.find(path, *status, false) : nullptr) {
    if (base::Error err = verifyCheckpointRecordBytes(*bytes, id, path)) return err;
    base::Result<FileInfo> after = lstatPath(path);
    if (unchecked->ID == id && after.ok() && sameFileVersion(*after, *status)) decoded = *unchecked;
  }
  if (!decoded.ok()) {
    decoded = decodedVerifiedCheckpointRecord(*bytes, id, path);
    if (!decoded.ok()) return decoded.error();
    cache.countDecode();
  }
  base::Result<Commit> checked = checkedCheckpointRecord(*decoded, id);
  if (!checked.ok()) return checked.error();
  if (keepable) {
    cache.store(path, *status, std::make_shared<const Commit>(std::move(decoded).value()),
                std::make_shared<const Commit>(*checked));
  }
  return checked;
}

base::Result<std::string> preserveProjectObject(const std::string& projectFolder, const std::string& source,
                                                const CloudObject& object) {
  auto target = ProjectObjectLibraryPath(projectFolder, object.ID);
  if (!target.ok()) return target.error();
  // The verified copy is the library's own: it was flushed into its place when it was stored or
  // downloaded, so copying it onto itself would only read it again and flush its folder again.
  if (source == *target) return target;
  if (auto err = publishCloudCacheObject(source, *target, object.ID, object.Size)) return err;
  processFileCache().invalidate(*target);
  if (auto err = syncCloudStorageDirectory(base::dirName(*target))) return err;
  return target;
}

base::Result<std::map<std::string, CloudObject>> projectHistoryObjects(const std::string& projectFolder) {
  auto ids = storedCheckpointIDs(projectFolder);
  if (!ids.ok()) return ids.error();
  return historyObjectsOf(projectFolder, *ids);
}

base::Error migrateProjectObjectsChecked(const std::string& projectFolder, bool removeLegacy) {
  auto objects = projectHistoryObjects(projectFolder);
  if (!objects.ok()) return objects.error();
  const std::string main = mainProjectFolder(projectFolder);
  for (const auto& [id, object] : *objects) {
    auto placed = migrateObject(projectFolder, main, object, removeLegacy);
    if (!placed.ok()) return placed.error();
  }
  return {};
}

base::Error migrateNewProjectObjects(const std::string& projectFolder) {
  auto ids = storedCheckpointIDs(projectFolder);
  if (!ids.ok()) return ids.error();
  MigratedRecords marker;
  // A missing or unreadable note only means the whole history is migrated again.
  (void)readMigratedRecords(projectFolder, marker);
  const std::set<std::string> known(marker.Records.begin(), marker.Records.end());
  std::vector<std::string> unseen;
  for (const std::string& id : *ids) {
    if (!known.contains(std::string(objectDigest(id)))) unseen.push_back(id);
  }
  bool appeared = false;
  for (const CloudObject& object : marker.Missing) appeared = appeared || copyMayExist(projectFolder, object.ID);
  if (unseen.empty() && !appeared) return {};

  auto objects = historyObjectsOf(projectFolder, unseen);
  if (!objects.ok()) return objects.error();
  for (const std::string& id : objectsOfKnownParents(projectFolder, unseen, known)) objects->erase(id);
  for (const CloudObject& object : marker.Missing) {
    if (validObjectID(object.ID)) objects->emplace(object.ID, object);
  }
  MigratedRecords next;
  const std::string main = mainProjectFolder(projectFolder);
  for (const auto& [id, object] : *objects) {
    auto placed = migrateObject(projectFolder, main, object, false);
    if (!placed.ok()) return placed.error();
    if (!*placed) next.Missing.push_back(object);
  }
  for (const std::string& id : *ids) next.Records.emplace_back(objectDigest(id));
  writeMigratedRecords(projectFolder, next);
  return {};
}

void noteCheckpointObjectsPlaced(const std::string& projectFolder, std::string_view id) {
  MigratedRecords marker;
  // Without a note, one is started with this checkpoint alone: the next opening still migrates
  // every other record (none is in the note), but not the objects this save just placed.
  (void)readMigratedRecords(projectFolder, marker);
  const std::string digest(objectDigest(id));
  if (std::find(marker.Records.begin(), marker.Records.end(), digest) != marker.Records.end()) return;
  marker.Records.push_back(digest);
  writeMigratedRecords(projectFolder, marker);
}

base::Error copyOriginalSetObjects(const std::string& sourceFolder, const std::string& destinationFolder) {
  auto ids = storedCheckpointIDs(destinationFolder);
  if (!ids.ok()) return ids.error();
  std::set<std::string> handled;
  for (const auto& id : *ids) {
    auto commit = validatedCloudStorageCommit(destinationFolder, id);
    if (!commit.ok()) return commit.error();
    if (!commit->AbletonSets) continue;
    for (const auto& set : *commit->AbletonSets) {
      if (set.OriginalBlob.empty() || !handled.insert(set.OriginalBlob).second) continue;
      auto copy = verifiedObjectPath(sourceFolder, set.OriginalBlob);
      if (!copy.ok()) {
        if (objectNeedsRecovery(copy.error())) continue;
        return copy.error();
      }
      CloudObject object;
      object.ID = set.OriginalBlob;
      object.Kind = "blob";
      object.Size = set.OriginalSize;
      auto preserved = preserveProjectObject(destinationFolder, *copy, object);
      if (!preserved.ok()) return preserved.error();
    }
  }
  return {};
}

}  // namespace store
