/*
 * Checks downloaded checkpoint records, ids and paths, and files on disk, before the store relies
 * on them. A record's bytes go through validatedCheckpointRecord: they are hashed against the
 * expected id, decoded, stripped of entries in nested store folders, and the ids and paths that
 * remain are validated. Results are shared through the process-wide record cache, looked up by
 * path and file status. Separately, downloadRegularFileStatus walks a path on disk and refuses
 * links, and the history boundary lookup depends on it before reading its JSON file.
 */
#include "internal/store/records/download_validation.h"

#include <memory>
#include <utility>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/checked_folders.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/object_id.h"
#include "internal/store/records/record_cache.h"

namespace store {

namespace {

// Optional ids are kept as empty strings, so an empty one passes here. A file's Blob goes through
// validDownloadHash directly and may not be empty.
bool emptyOrValidHash(std::string_view id) { return id.empty() || validDownloadHash(id); }

// A path through a store folder below the top level ("Sub/.tamsel/x").
bool belowNestedStoreFolder(std::string_view path) {
  // The first component is cut off before the first comparison, so a top-level store folder is not
  // matched here and is left for validDownloadPath to refuse. For "Sub/.tamsel/x" the first slash
  // is at 3, the remainder is ".tamsel/x", and its part before the next slash matches.
  size_t slash = path.find('/');
  while (slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
    slash = path.find('/');
    // With no slash left, slash is npos and substr takes the whole remainder, so a path that ends
    // in the store folder, "Sub/.tamsel", matches too.
    if (base::equalFold(path.substr(0, slash), kStoreDirName)) return true;
  }
  return false;
}

template <typename Entry>
void dropNestedStoreEntries(std::vector<Entry>& entries) {
  // Erases in place and keeps the order of the remaining entries.
  std::erase_if(entries, [](const Entry& e) { return belowNestedStoreFolder(e.Path); });
}

// The running system's name as Go spells it; the path rule differs only on "windows".
constexpr std::string_view kThisOS =
#ifdef __APPLE__
    "darwin";
#else
    "linux";
#endif
}  // namespace

template <class Fields>
void recordFields(Fields& f, cloudHistoryBoundary& v) {
  // These keys are the ones in the file on disk: renaming one would leave existing
  // cloud-history.json files without a value the boundary check needs.
  f.field("version", v.Version)
      .field("checkpointId", v.CheckpointID);
}

void writeJSON(base::json::Writer& w, const cloudHistoryBoundary& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, cloudHistoryBoundary& out) {
  return base::json::readRecord(v, "cloudHistoryBoundary", out);
}

template <class Fields>
void recordFields(Fields& f, checkoutCacheFileEntry& v) {
  f.field("path", v.Path)
      .field("blob", v.Blob)
      .field("size", v.Size);
}

void writeJSON(base::json::Writer& w, const checkoutCacheFileEntry& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, checkoutCacheFileEntry& out) {
  return base::json::readRecord(v, "checkoutCacheFileEntry", out);
}

template <class Fields>
void recordFields(Fields& f, checkoutCache& v) {
  f.field("version", v.Version)
      .field("checkpointId", v.CheckpointID)
      .field("files", v.Files);
}

void writeJSON(base::json::Writer& w, const checkoutCache& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, checkoutCache& out) {
  return base::json::readRecord(v, "checkoutCache", out);
}

// Downloaded ids follow the same rule as the store's own object ids, so a change to validObjectID
// changes what a download may carry.
bool validDownloadHash(std::string_view id) { return validObjectID(id); }

bool validDownloadPathOn(std::string_view goos, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/') return false;
  // On Windows a backslash separates folders and a colon can follow a drive letter, so "c:x" would
  // mean something other than the single name the loop below sees. Elsewhere both are ordinary
  // file name characters.
  if (goos == "windows" && (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos)) {
    return false;
  }
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t slash = path.find('/', start);
    // A start equal to the path's length gives an empty part instead of throwing, which is how a
    // trailing slash is caught: for "a/" start becomes 2, the part is empty and the path is
    // refused.
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || base::equalFold(part, ".tamsel")) return false;
    // This name is reserved in the first part alone, so "sub/pelmo/x.wav" passes, while the store
    // folder name above is refused at any depth.
    if (first && base::equalFold(part, "pelmo")) return false;
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

bool validDownloadPath(std::string_view path) { return validDownloadPathOn(kThisOS, path); }

// Stops at the first broken entry. Parent ids are not looked at here; checkedCheckpointRecord
// checks them afterwards.
base::Error validateDownloadCommit(const Commit& commit) {
  if (!validDownloadHash(commit.ID)) return base::Error::New("invalid download checkpoint hash");
  if (commit.Files) {
    for (const FileEntry& file : *commit.Files) {
      if (!validDownloadPath(file.Path) || !validDownloadHash(file.Blob) || file.Size < 0) {
        return base::Error::New("invalid download file " + base::quote(file.Path));
      }
    }
  }
  if (commit.Directories) {
    for (const DirectoryEntry& dir : *commit.Directories) {
      // An empty path is accepted for a directory, though not for a file.
      if (!dir.Path.empty() && !validDownloadPath(dir.Path)) {
        return base::Error::New("invalid download directory " + base::quote(dir.Path));
      }
    }
  }
  if (commit.AbletonSets) {
    for (const AbletonSetEntry& set : *commit.AbletonSets) {
      if (!validDownloadPath(set.Path) || !emptyOrValidHash(set.Manifest)) {
        return base::Error::New("invalid download Ableton metadata");
      }
      // A size needs a blob to belong to: with an empty OriginalBlob the size must be 0, so a size
      // of 12 alone is refused.
      if (!emptyOrValidHash(set.OriginalBlob) || set.OriginalSize < 0 ||
          (set.OriginalBlob.empty() && set.OriginalSize != 0)) {
        return base::Error::New("invalid download Ableton original set");
      }
    }
  }
  for (const ProjectDocumentEntry& doc : commit.ProjectDocuments) {
    if (!validDownloadPath(doc.Path) || !emptyOrValidHash(doc.Manifest)) {
      return base::Error::New("invalid download document metadata");
    }
  }
  if (!emptyOrValidHash(commit.SessionManifest)) return base::Error::New("invalid download session manifest hash");
  return {};
}

base::Error unsafeCheckpointRecord(std::string_view id, const base::Error& err) {
  return base::Error::Wrap("Checkpoint " + shortCheckpointID(id) +
                               " can't be used: its record names a file or folder outside the project or in "
                               "Pelmo's own folders, so it was changed outside Pelmo or is damaged. Choose another "
                               "checkpoint. (" + err.message() + ")",
                           err, &kUnsafeCheckpointRecord);
}

base::Result<Commit> validatedCheckpointRecord(std::string_view bytes, std::string_view id, const std::string& name) {
  base::Result<Commit> decoded = decodedVerifiedCheckpointRecord(bytes, id, name);
  if (!decoded.ok()) return decoded.error();
  return checkedCheckpointRecord(std::move(decoded).value(), id);
}

base::Error verifyCheckpointRecordBytes(std::string_view bytes, std::string_view id, const std::string& name) {
  // The hash is taken over the canonical form, not the raw bytes, so bytes that differ but share a
  // canonical form give the same id.
  base::Result<std::string> canonical = checkpointHashBytes(bytes);
  if (!canonical.ok()) {
    return base::Error::Wrap("checkpoint record " + name + " is unreadable: " + canonical.error().message(),
                             canonical.error(), &kCheckpointRecordUnverified);
  }
  const std::string hashed = base::objectId(*canonical);
  if (hashed != id) return base::Error::New("checkpoint checksum mismatch: got " + hashed, &kCheckpointRecordUnverified);
  return {};
}

base::Result<Commit> decodedVerifiedCheckpointRecord(std::string_view bytes, std::string_view id,
                                                     const std::string& name) {
  if (base::Error err = verifyCheckpointRecordBytes(bytes, id, name)) return err;
  // Decoded from the bytes just hashed: read again, the file could have changed in between.
  base::Result<Commit> commit = base::json::unmarshal<Commit>(bytes);
  if (!commit.ok()) return base::Error::WithPrefix("decode " + name + ": ", commit.error());
  // The record's own ID field is compared as well as the hash, because later code, such as the
  // cache checks below, goes by that field.
  if (commit->ID != id) return base::Error::New("cloud checkpoint identity mismatch");
  return commit;
}

base::Result<Commit> checkedCheckpointRecord(Commit decoded, std::string_view id) {
  // Dropping must come before validation, which refuses a store folder at any depth: one old
  // "Sub/.tamsel/x" entry would otherwise reject the whole record. A top-level ".tamsel/x" is not
  // dropped and still fails.
  Commit checked = withoutNestedStoreEntries(std::move(decoded));
  if (base::Error err = validateDownloadCommit(checked)) return unsafeCheckpointRecord(id, err);
  for (const std::string& parent : checked.ParentIDs) {
    if (!validDownloadHash(parent)) return base::Error::New("invalid checkpoint parent", &kUnsafeCheckpointRecord);
  }
  return checked;
}

bool knownVerifiedCheckpointFile(const std::string& path, const FileInfo& status, std::string_view id) {
  std::shared_ptr<const Commit> known = processCheckpointRecordCache().find(path, status, true);
  return known && known->ID == id;
}

void noteVerifiedCheckpointFile(const std::string& path, const FileInfo& status, std::string_view id) {
  checkpointRecordCache& cache = processCheckpointRecordCache();
  // Passing false accepts a decoding that has not been checked yet. With none cached, or one for
  // another id, there is nothing to promote and the file is not read.
  std::shared_ptr<const Commit> decoded = cache.find(path, status, false);
  if (!decoded || decoded->ID != id) return;
  // The bytes hashed were the decoded file's only if it still has the status both were read under
  // (the cache drops its entry when the status moved on).
  base::Result<FileInfo> after = lstatPath(path);
  if (!after.ok() || !cache.find(path, *after, false)) return;
  // Checks a copy, since the cached decoding is shared and const. If a check fails nothing is
  // stored, so this call does not make the file count as verified.
  base::Result<Commit> checked = checkedCheckpointRecord(*decoded, id);
  if (!checked.ok()) return;
  cache.store(path, status, std::move(decoded), std::make_shared<const Commit>(std::move(checked).value()));
}

Commit withoutNestedStoreEntries(Commit commit) {
  // The first three lists are optional, and an absent one stays absent; the last is a plain
  // vector.
  if (commit.Files) dropNestedStoreEntries(*commit.Files);
  if (commit.Directories) dropNestedStoreEntries(*commit.Directories);
  if (commit.AbletonSets) dropNestedStoreEntries(*commit.AbletonSets);
  dropNestedStoreEntries(commit.ProjectDocuments);
  return commit;
}

base::Error downloadRegularFile(const std::string& root, const std::string& path) {
  base::Result<FileInfo> status = downloadRegularFileStatus(root, path);
  return status.ok() ? base::Error() : status.error();
}

base::Result<FileInfo> downloadRegularFileStatus(const std::string& root, const std::string& path) {
  base::Result<std::string> rel = base::relPath(root, path);
  if (!rel.ok()) return rel.error();
  // The root itself gives "." and a sibling gives "../x". Testing for "../" with its slash still
  // allows a file inside the root whose name merely starts with two dots.
  if (*rel == "." || *rel == ".." || rel->rfind("../", 0) == 0) return base::Error::New("download file escapes root");
  base::Result<std::string> absRoot = base::absPath(root);
  if (!absRoot.ok()) return absRoot.error();
  std::string current = *absRoot;
  std::string_view rest = *rel;
  FileInfo last;
  // Goes down one component at a time, starting below the root, which is not examined itself. For
  // root /p and path /p/a/b.txt, current is first /p/a with "b.txt" in rest, then /p/a/b.txt with
  // rest empty; an empty rest marks the final file.
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    current = base::joinPath(current, part);
    // A folder on the way that this operation found real already is not examined again; the
    // file at the end always is.
    if (!rest.empty() && checkedRealFolder(current)) continue;
    base::Result<FileInfo> info = lstatPath(current);
    if (!info.ok()) return info.error();
    // Tested before the type checks because lstat describes the link itself, which is neither a
    // folder nor a regular file, so the messages below would hide the real cause.
    if (info->isSymlink()) {
      if (insideStoreFolder(current)) return linkInStoreError(current);
      return base::Error::New("download path is a link: " + current);
    }
    if (!rest.empty() && !info->isDir()) return base::Error::New("download path is not a folder: " + current);
    // Noted only after the link and folder tests have passed, since checkedRealFolder lets later
    // walks skip a noted folder.
    if (!rest.empty()) noteRealFolder(current);
    if (rest.empty() && !info->isRegular()) return base::Error::New("download path is not a regular file: " + current);
    last = *info;
  }
  return last;
}

std::string downloadHistoryBoundary(const std::string& projectFolder) {
  const std::string store = ownStorePath(projectFolder);
  const std::string path = base::joinPath(store, "cloud-history.json");
  // An Error is true when it holds a failure. This check runs before the read so that a
  // cloud-history.json found to be a link is not followed.
  if (downloadRegularFile(projectFolder, path)) return "";
  cloudHistoryBoundary boundary;
  if (readJSON(path, boundary)) return "";
  if (boundary.Version != 1 || !validDownloadHash(boundary.CheckpointID)) return "";
  return boundary.CheckpointID;
}

bool isDownloadHistoryBoundary(const std::string& projectFolder, std::string_view checkpointID) {
  const std::string boundary = downloadHistoryBoundary(projectFolder);
  // Without the empty test, an empty checkpointID would equal the "" that stands for no usable
  // boundary.
  return !boundary.empty() && boundary == checkpointID;
}

}  // namespace store
