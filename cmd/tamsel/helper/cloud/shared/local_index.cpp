/*
 * Reads and writes small JSON files in the user's support folder that record where cloud projects
 * live on this computer and which links, opens and pulls are pending. Public functions take one
 * shared mutex, then work through helpers whose names end in Locked; those helpers take no lock
 * themselves. Data comes in through readSupportFile, is changed in memory, and goes out through
 * fileText and writeSupportFile, which hold the rules on ownership, damage and unchanged content.
 * The rest compares index records with cloud projects and picks the folder to show or suggest.
 */
#include "cmd/tamsel/helper/cloud/shared/local_index.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "cmd/tamsel/project/handoff.h"
#include "internal/base/clock.h"
#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/support_paths.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

using base::json::field;

// One description of the fields serves both writeRecord and readRecord, so a key added here is
// written and read under the same name. The keys are the format on disk: renaming one makes the
// value in files already saved go unread.
template <class Fields>
void recordFields(Fields& f, cloudLocalProjectRecord& v) {
  f.fieldIfSet("projectId", v.projectId)
      .fieldIfSet("ownerUsername", v.ownerUsername)
      .fieldIfSet("projectSlug", v.projectSlug)
      .fieldIfSet("projectName", v.projectName)
      .fieldIfSet("projectUrl", v.projectUrl)
      .fieldIfSet("visibility", v.visibility)
      .fieldIfSet("lineageId", v.lineageId)
      .field("localProjectRoot", v.localProjectRoot)
      .fieldIfSet("lastOpenedAt", v.lastOpenedAt)
      .field("updatedAt", v.updatedAt);
}

void writeJSON(base::json::Writer& w, const cloudLocalProjectRecord& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, cloudLocalProjectRecord& out) {
  return base::json::readRecord(v, "cloudLocalProjectRecord", out);
}

void writeJSON(base::json::Writer& w, const cloudLocalProjectIndex& v) {
  w.beginObject();
  field(w, "version", v.version);
  field(w, "entries", v.entries);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, cloudLocalProjectIndex& out) {
  base::json::ObjectReader r(v, "cloudLocalProjectIndex");
  r.field("version", out.version).field("entries", out.entries);
  // A stored version of 0 is read as 1, the value the struct starts with and saveIndexLocked
  // writes.
  if (out.version == 0) out.version = 1;
  return r.error();
}

template <class Fields>
void recordFields(Fields& f, pendingCloudRemoteLink& v) {
  f.field("remote", v.remote)
      .field("createdAt", v.createdAt)
      .fieldIfSet("claimToken", v.claimToken)
      .fieldIfSet("expiresAt", v.expiresAt);
}

void writeJSON(base::json::Writer& w, const pendingCloudRemoteLink& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, pendingCloudRemoteLink& out) {
  return base::json::readRecord(v, "pendingCloudRemoteLink", out);
}

void writeJSON(base::json::Writer& w, const pendingCloudOpens& v) {
  w.beginObject();
  field(w, "version", v.version);
  field(w, "folders", v.folders);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, pendingCloudOpens& out) {
  base::json::ObjectReader r(v, "pendingCloudOpens");
  r.field("version", out.version).field("folders", out.folders);
  if (out.version == 0) out.version = 1;
  return r.error();
}

namespace {

// Guards every read-modify-write of the files: routes run on threads of their own.
std::mutex& cloudLocalFilesMu() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together. The mutex is not recursive: a function that already holds it must call the Locked
  // helpers, since calling loadCloudLocalProjectIndex or another public function that locks would
  // hang.
  static std::mutex mu;
  return mu;
}

std::string trimmed(std::string_view text) { return std::string(base::trimSpace(text)); }
std::string nowStamp() { return base::formatRFC3339(base::systemClock().now()); }

// Indented by two spaces, "<", ">" and "&" escaped (they only ever occur inside strings), one
// final newline.
base::Result<std::string> fileText(const auto& record) {
  base::Result<std::string> text = base::json::marshal(record, base::json::Style::Indented);
  if (!text.ok()) return text.error();
  std::string out;
  // The reserve covers the text without escapes; each escaped character grows from 1 byte to 6, so
  // "<1>" takes 13 bytes instead of 3 and the string may still have to grow. A JSON parser turns
  // the escapes back into the same characters, so stored values survive the round trip.
  out.reserve(text->size() + 1);
  for (char c : *text) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  out += '\n';
  return out;
}

// A file another user owns or can write may have been planted: it is neither read nor replaced.
base::Error refuseForeignFile(const std::string& path) {
  // An empty problem text means the path may be used; otherwise the text becomes part of the error
  // that the caller returns.
  std::string problem = base::perUserProblem(path, false);
  return problem.empty() ? base::Error() : base::Error::New(base::refusePerUserPlace(path, problem));
}

// Replaces the file whole, unless it already holds exactly these bytes.
base::Error writeSupportFile(const std::string& path, const std::string& data, mode_t mode) {
  if (path.empty()) return base::Error::New(base::kNoSupportFolder);
  if (base::Error err = refuseForeignFile(path)) return err;
  // A failed read, such as the one for a file that does not exist yet, is not an error here: it
  // only means there is nothing to compare with, and the write goes ahead. The ownership check has
  // to come first, because this line already reads the file.
  if (base::Result<std::string> current = store::readFileBytes(path); current.ok() && *current == data) return {};
  // The folder also holds the helper's token: it stays private to the user.
  if (std::string err = base::makePerUserFolder(base::dirName(path)); !err.empty()) return base::Error::New(err);
  return store::writeFileAtomically(path, data, mode);
}

// The file's record; nullopt when the file is missing. A file that no longer parses is moved
// aside so that it can be looked at, and counts as missing: a damaged index must not stop
// every later link and sync from being remembered.
template <class T>
base::Result<std::optional<T>> readSupportFile(const std::string& path) {
  if (path.empty()) return base::Error::New(base::kNoSupportFolder);
  // A file planted by another user is not taken for the user's own links.
  if (base::Error err = refuseForeignFile(path)) return err;
  base::Result<std::string> bytes = store::readFileBytes(path);
  if (!bytes.ok()) {
    // Only a missing file counts as empty. Any other read failure is passed on, because a caller
    // that took it for an empty list would save that list over the entries it could not read.
    if (bytes.error().sysErrno() == ENOENT) return std::optional<T>();
    return bytes.error();
  }
  T record;
  // A record that failed half way through parsing is dropped, not returned, so callers never see
  // part of a file.
  if (base::Error err = base::json::unmarshalInto(*bytes, record); !err) return std::optional<T>(std::move(record));
  std::string aside = path + ".corrupt-" + base::formatRFC3339(base::systemClock().now());
  // Reading can therefore rename the file, which is one reason why loads hold the lock too:
  // without it, a good file saved between the read and the rename could be the one moved aside. If
  // the rename fails the error goes back, and the caller stops before it saves over the damaged
  // file.
  if (std::rename(path.c_str(), aside.c_str()) != 0) return base::Error::FromErrno(errno, "rename", path);
  std::fprintf(stderr, "Pelmo helper: %s could not be read; moved aside to %s\n", path.c_str(), aside.c_str());
  return std::optional<T>();
}

// The caller must hold cloudLocalFilesMu, and keep holding it until saveIndexLocked returns if it
// means to change the index. A missing or damaged file gives version 1 with no entries.
base::Result<cloudLocalProjectIndex> loadIndexLocked() {
  base::Result<std::optional<cloudLocalProjectIndex>> read =
      readSupportFile<cloudLocalProjectIndex>(defaultCloudLocalProjectIndexPath());
  if (!read.ok()) return read.error();
  return read->value_or(cloudLocalProjectIndex{});
}

// Takes its own copy, so callers move their index in. The version is set to 1 whatever the file
// held before. The lock must be the same hold under which the index was loaded.
base::Error saveIndexLocked(cloudLocalProjectIndex index) {
  index.version = 1;
  base::Result<std::string> text = fileText(index);
  if (!text.ok()) return text.error();
  return writeSupportFile(defaultCloudLocalProjectIndexPath(), *text, 0600);
}

bool recordMatchesRemote(const cloudLocalProjectRecord& r, const store::CloudRemote& remote) {
  return sameCloudProjectIdentity(r.projectId, r.ownerUsername, r.projectSlug, remote.ProjectID, remote.OwnerUsername,
                                  remote.ProjectSlug);
}

bool recordMatchesProject(const cloudLocalProjectRecord& r, const store::CloudProjectSummary& summary) {
  return sameCloudProjectIdentity(r.projectId, r.ownerUsername, r.projectSlug, summary.ID, summary.OwnerUsername,
                                  summary.Slug);
}

// A path that cannot be examined counts as no directory, so a deleted folder or an unmounted disk
// makes a record unusable without raising an error.
bool isDirectory(const std::string& path) {
  base::Result<store::FileInfo> info = store::statPath(path);
  return info.ok() && info->isDir();
}

// Later opened wins, then later updated; ties keep the earlier entry.
bool moreRecent(const cloudLocalProjectRecord& candidate, const cloudLocalProjectRecord& best) {
  // Times are compared as text, which follows time order as long as the stamps share one form and
  // zone: "2029-01-01T00:00:00Z" sorts after "2020-01-01T00:00:00Z". An empty stamp sorts before
  // any other.
  if (candidate.lastOpenedAt != best.lastOpenedAt) return candidate.lastOpenedAt > best.lastOpenedAt;
  return candidate.updatedAt > best.updatedAt;
}

}  // namespace

std::string defaultCloudLocalProjectIndexPath() { return base::pelmoSupportFilePath("cloud-local-projects.json"); }
std::string defaultPendingCloudRemoteLinkPath() { return base::pelmoSupportFilePath("pending-cloud-remote.json"); }
std::string defaultPendingCloudOpensPath() { return base::pelmoSupportFilePath("cloud-opens-pending.json"); }
std::string defaultPendingCloudPullsPath() { return base::pelmoSupportFilePath("cloud-pulls-pending.json"); }

base::Result<cloudLocalProjectIndex> loadCloudLocalProjectIndex() {
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  return loadIndexLocked();
}

base::Error rememberCloudLocalProject(const std::string& projectRoot, const std::optional<store::CloudRemote>& remote) {
  // No link or a blank folder is success with nothing written, so callers need not test for a
  // linked project first.
  if (!remote || trimmed(projectRoot).empty()) return {};
  // The stored folder must not depend on the working directory of the process that reads it later.
  base::Result<std::string> root = base::absPath(projectRoot);
  if (!root.ok()) return root.error();
  base::Result<store::FileInfo> info = store::statPath(*root);
  if (!info.ok()) return info.error();
  if (!info->isDir()) return base::Error::New(*root + " is not a directory");
  // A link must name a project by its id, or by owner and slug together. With only the owner "ada"
  // set there is nothing to find the project by, and two such records would compare as equal. The
  // folder was checked before this, so a missing folder is an error even for a link that names
  // nothing.
  if (trimmed(remote->ProjectID).empty() &&
      (trimmed(remote->OwnerUsername).empty() || trimmed(remote->ProjectSlug).empty())) {
    return {};
  }
  // Held from the load to the save. If two threads could both load the same index, the later save
  // would drop the record added by the earlier one.
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  base::Result<cloudLocalProjectIndex> index = loadIndexLocked();
  if (!index.ok()) return index.error();
  const std::string now = nowStamp();
  // The values are matched to the fields by position. Nearly every field is a string, so
  // reordering cloudLocalProjectRecord would still compile but store values under the wrong names.
  cloudLocalProjectRecord record{trimmed(remote->ProjectID),  trimmed(remote->OwnerUsername),
                                 trimmed(remote->ProjectSlug), trimmed(remote->ProjectName),
                                 trimmed(remote->ProjectURL),  trimmed(remote->Visibility),
                                 trimmed(remote->LineageID),   *root,
                                 now,                          now};
  bool replaced = false;
  for (cloudLocalProjectRecord& entry : index->entries) {
    // Either match is enough: the same project in a new folder, or the same folder now linked to
    // another project. With A holding p1, remembering A for p2 turns that entry into p2;
    // remembering B for p2 then moves it to B.
    if (!recordMatchesRemote(entry, *remote) && !sameFilesystemPath(entry.localProjectRoot, *root)) continue;
    // A clock set back must not make the folder look less recently opened than it was.
    if (!entry.lastOpenedAt.empty() && entry.lastOpenedAt > record.lastOpenedAt) record.lastOpenedAt = entry.lastOpenedAt;
    // The entry is overwritten whole but keeps its place in the list. Fields the new link leaves
    // empty are cleared, not carried over from the old record.
    entry = record;
    replaced = true;
    break;
  }
  if (!replaced) index->entries.push_back(record);
  return saveIndexLocked(std::move(*index));
}

base::Error forgetCloudLocalProject(const std::string& projectRoot) {
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  base::Result<cloudLocalProjectIndex> index = loadIndexLocked();
  if (!index.ok()) return index.error();
  std::vector<cloudLocalProjectRecord> kept;
  for (const cloudLocalProjectRecord& entry : index->entries) {
    // Folders are compared as paths and not as plain text, so a trailing slash does not keep an
    // entry alive.
    if (!sameFilesystemPath(entry.localProjectRoot, projectRoot)) kept.push_back(entry);
  }
  // Equal sizes mean nothing was removed, and the save is skipped.
  if (kept.size() == index->entries.size()) return {};
  index->entries = std::move(kept);
  return saveIndexLocked(std::move(*index));
}

// The index may be out of date, so the folder's own link decides. Each id, owner and slug that the
// summary gives must equal the one in the folder; blank ones in the summary are not compared. A
// record for p1 whose folder has since been linked to p9 is refused for a summary of p1.
bool cloudLocalProjectRecordIsUsable(const cloudLocalProjectRecord& record, const store::CloudProjectSummary& summary) {
  const std::string root = trimmed(record.localProjectRoot);
  if (root.empty() || !isDirectory(root)) return false;
  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(root);
  if (!link.ok() || !link->has_value()) return false;
  const store::CloudRemote& remote = **link;
  const std::pair<std::string, std::string> pairs[] = {
      {summary.ID, remote.ProjectID}, {summary.OwnerUsername, remote.OwnerUsername}, {summary.Slug, remote.ProjectSlug}};
  for (const auto& [wanted, linked] : pairs) {
    if (!trimmed(wanted).empty() && trimmed(linked) != trimmed(wanted)) return false;
  }
  return true;
}

std::optional<cloudLocalProjectRecord> bestCloudLocalProjectRecord(const cloudLocalProjectIndex& index,
                                                                   const store::CloudProjectSummary& summary) {
  std::optional<cloudLocalProjectRecord> best;
  for (const cloudLocalProjectRecord& entry : index.entries) {
    // The cheap comparison in memory runs first, so only entries for this project cost a look at
    // the disk.
    if (!recordMatchesProject(entry, summary) || !cloudLocalProjectRecordIsUsable(entry, summary)) continue;
    if (!best || moreRecent(entry, *best)) best = entry;
  }
  if (best && best->localProjectRoot.empty()) return std::nullopt;
  return best;
}

std::vector<store::CloudProjectSummary> decorateCloudProjectSummaries(std::vector<store::CloudProjectSummary> summaries) {
  base::Result<cloudLocalProjectIndex> index = loadCloudLocalProjectIndex();
  // The local folders are an extra: when the index cannot be read, the list goes back as it came
  // instead of failing.
  if (!index.ok()) return summaries;
  for (store::CloudProjectSummary& summary : summaries) {
    if (auto best = bestCloudLocalProjectRecord(*index, summary)) summary.LocalProjectRoot = best->localProjectRoot;
  }
  return summaries;
}

std::string suggestedCloudProjectParent() {
  base::Result<cloudLocalProjectIndex> index = loadCloudLocalProjectIndex();
  if (!index.ok()) return {};
  // Points into index->entries, which stays alive and unchanged until the return. Unlike
  // bestCloudLocalProjectRecord, this loop does not ask for a cloud link: an existing folder is
  // enough to show where the user keeps projects.
  const cloudLocalProjectRecord* best = nullptr;
  for (const cloudLocalProjectRecord& entry : index->entries) {
    const std::string root = trimmed(entry.localProjectRoot);
    if (root.empty() || !isDirectory(root)) continue;
    if (best == nullptr || moreRecent(entry, *best)) best = &entry;
  }
  return best == nullptr ? std::string() : base::dirName(trimmed(best->localProjectRoot));
}

base::Error savePendingCloudRemote(const store::CloudRemote& remote, const std::string& claimToken) {
  // One reading of the clock gives both stamps, so expiresAt is exactly 24 hours after createdAt.
  const base::TimePoint now = base::systemClock().now();
  pendingCloudRemoteLink link{remote, base::formatRFC3339(now), claimToken,
                              base::formatRFC3339(now + kPendingCloudRemoteLifetime)};
  base::Result<std::string> text = fileText(link);
  if (!text.ok()) return text.error();
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  // The claim token is the window's secret: the file is the user's alone.
  return writeSupportFile(defaultPendingCloudRemoteLinkPath(), *text, 0600);
}

// Neither claimToken nor expiresAt is checked here. Both are returned with the link, so the caller
// that claims it can apply them.
base::Result<std::optional<pendingCloudRemoteLink>> loadPendingCloudRemote() {
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  base::Result<std::optional<pendingCloudRemoteLink>> read =
      readSupportFile<pendingCloudRemoteLink>(defaultPendingCloudRemoteLinkPath());
  if (!read.ok()) return read.error();
  if (*read && (*read)->remote.ProjectID.empty() && (*read)->remote.ProjectSlug.empty()) {
    return std::optional<pendingCloudRemoteLink>();
  }
  return read;
}

base::Error clearPendingCloudRemote() {
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  const std::string path = defaultPendingCloudRemoteLinkPath();
  if (path.empty()) return base::Error::New(base::kNoSupportFolder);
  // A file that is already gone counts as cleared, so the call can be repeated.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return base::Error::FromErrno(errno, "remove", path);
  return {};
}

namespace {

// The opens under way and the pulls under way are lists of folders of the same form.
base::Result<pendingCloudOpens> loadFoldersLocked(const std::string& path) {
  base::Result<std::optional<pendingCloudOpens>> read = readSupportFile<pendingCloudOpens>(path);
  if (!read.ok()) return read.error();
  return read->value_or(pendingCloudOpens{});
}

base::Error saveFoldersLocked(const std::string& path, pendingCloudOpens folders) {
  folders.version = 1;
  base::Result<std::string> text = fileText(folders);
  if (!text.ok()) return text.error();
  return writeSupportFile(path, *text, 0600);
}

base::Result<std::vector<std::string>> loadFolders(const std::string& path) {
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  base::Result<pendingCloudOpens> listed = loadFoldersLocked(path);
  if (!listed.ok()) return listed.error();
  // Moves the list out of the local result; only the folders are handed on, not the version.
  return std::move(listed->folders);
}

base::Error rememberFolder(const std::string& path, const std::string& folder) {
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  base::Result<pendingCloudOpens> listed = loadFoldersLocked(path);
  if (!listed.ok()) return listed.error();
  for (const std::string& known : listed->folders) {
    // Folders are compared as exact text, so "/a/b" and "/a/b/" would be two entries. Callers must
    // use the same spelling when they remember and when they forget.
    if (known == folder) return {};
  }
  listed->folders.push_back(folder);
  return saveFoldersLocked(path, std::move(*listed));
}

base::Error forgetFolder(const std::string& path, const std::string& folder) {
  std::lock_guard<std::mutex> lock(cloudLocalFilesMu());
  base::Result<pendingCloudOpens> listed = loadFoldersLocked(path);
  if (!listed.ok()) return listed.error();
  const size_t before = listed->folders.size();
  // Removes all equal entries, so a list that somehow holds a folder twice is emptied of it in one
  // call.
  std::erase(listed->folders, folder);
  if (listed->folders.size() == before) return {};
  return saveFoldersLocked(path, std::move(*listed));
}

}  // namespace

// Opens and pulls share the code above and differ only in the path they pass, so a folder may
// stand in both lists and leave each one separately.
base::Result<std::vector<std::string>> loadPendingCloudOpens() { return loadFolders(defaultPendingCloudOpensPath()); }
base::Error rememberPendingCloudOpen(const std::string& folder) {
  return rememberFolder(defaultPendingCloudOpensPath(), folder);
}
base::Error forgetPendingCloudOpen(const std::string& folder) {
  return forgetFolder(defaultPendingCloudOpensPath(), folder);
}

base::Result<std::vector<std::string>> loadPendingCloudPulls() { return loadFolders(defaultPendingCloudPullsPath()); }
base::Error rememberPendingCloudPull(const std::string& folder) {
  return rememberFolder(defaultPendingCloudPullsPath(), folder);
}
base::Error forgetPendingCloudPull(const std::string& folder) {
  return forgetFolder(defaultPendingCloudPullsPath(), folder);
}

bool sameCloudProjectIdentity(const std::string& aId, const std::string& aOwner, const std::string& aSlug,
                              const std::string& bId, const std::string& bOwner, const std::string& bSlug) {
  // An id on one side only settles the matter as different: "p1" against "" is false even when
  // owner and slug agree. Without ids, owner and slug are compared with case, so "ada" is not
  // "Ada". Two sides with nothing set are equal, which is why rememberCloudLocalProject turns away
  // links that name no project.
  const std::string idA = trimmed(aId), idB = trimmed(bId);
  if (!idA.empty() || !idB.empty()) return idA == idB;
  return trimmed(aOwner) == trimmed(bOwner) && trimmed(aSlug) == trimmed(bSlug);
}

}  // namespace tamsel
