/*
 * Describes the local history as refs, checkpoints and objects for the cloud.
 * BuildCloudSnapshotSince walks back from the local heads to the confirmed ids;
 * addCloudCheckpointObjects turns each record into a cloud checkpoint and adds its objects to a
 * map shared by the whole walk. RefreshCloudSnapshotMetadata takes a snapshot with its refs and
 * goes on past the confirmed ids, appending checkpoints whose semantic metadata can be computed
 * again. In both, a SemanticMetadataVersion of 0 says that some checkpoint could not be refreshed.
 * firstParentSegment stands apart and cuts out the straight run between two checkpoints.
 */
#include "internal/store/cloud/cloud_snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "internal/ableton/semantic_change.h"
#include "internal/base/unicode.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/config.h"
#include "internal/store/objects/manifests.h"
#include "internal/store/records/refs.h"
#include "internal/store/scan/native_plugin_names.h"

namespace store {
namespace {

// Sets the order of kinds in a snapshot's object list; an unknown kind sorts last.
int kindRank(const std::string& kind) {
  if (kind == "blob") return 0;
  if (kind == "checkpoint") return 1;
  if (kind == "manifest") return 2;
  if (kind == "session-manifest") return 3;
  return 4;
}

// Equal times are ordered by id, so the result does not depend on the order in which the walk met
// the checkpoints.
void sortCheckpoints(std::vector<CloudCheckpoint>& checkpoints) {
  std::stable_sort(checkpoints.begin(), checkpoints.end(), [](const CloudCheckpoint& a, const CloudCheckpoint& b) {
    return a.CreatedAt != b.CreatedAt ? a.CreatedAt < b.CreatedAt : a.ID < b.ID;
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7f can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

base::Result<daw::Session> loadStoredSession(const std::string& projectFolder, const std::string& id) {
  base::Result<std::string> bytes = readFileBytes(manifestPath(projectFolder, id), kManifestMaxBytes);
  if (!bytes.ok()) return bytes.error();
  return daw::UnmarshalSession(*bytes);
}

// Adds a model object once; the first checkpoint that brings an id decides it.
base::Error addManifestObject(const std::string& projectFolder, const std::string& id, const char* kind,
                              std::map<std::string, CloudObject>& objects) {
  // An empty id means the record has no such model, which is no error.
  if (id.empty() || objects.count(id) > 0) return {};
  base::Result<CloudObject> object = cloudObjectFromPath(id, kind, manifestPath(projectFolder, id));
  if (!object.ok()) return object.error();
  objects[id] = *object;
  return {};
}

}  // namespace

// SemanticMetadataVersion is not among the written fields, so whoever needs it must take it from
// the struct.
void writeJSON(base::json::Writer& w, const CloudSnapshot& v) {
  w.beginObject();
  base::json::field(w, "lineageId", v.LineageID);
  base::json::field(w, "refs", v.Refs);
  base::json::field(w, "checkpoints", v.Checkpoints);
  base::json::field(w, "objects", v.Objects);
  w.endObject();
}

// The size is the one on disk at this moment, and a file that cannot be read by stat is an error,
// so the caller learns of a missing record here.
base::Result<CloudObject> cloudObjectFromPath(const std::string& id, const std::string& kind,
                                              const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno, "stat", path);
  return CloudObject{id, kind, static_cast<int64_t>(st.st_size), path, ""};
}

// A stored summary wins. Without one, a first checkpoint is compared with an empty file list, so
// each visible file counts as added: three give "Added 3 project files." A checkpoint with parents
// gets nothing here, as its summary comes from the comparison in addCloudCheckpointObjects.
std::vector<std::string> cloudCheckpointSummary(const Commit& checkpoint) {
  if (!checkpoint.Summary.empty()) return checkpoint.Summary;
  if (!checkpoint.ParentIDs.empty()) return {};
  std::vector<FileChange> visible =
      producerVisibleFileChangesWithSemantic(compareFiles({}, checkpoint.Files.value_or(std::vector<FileEntry>{})), {});
  if (visible.empty()) return {};
  if (visible.size() == 1) return {"Added 1 project file."};
  return {"Added " + std::to_string(visible.size()) + " project files."};
}

// The order matters, because checkpointMusicMetadata takes the first value it finds: project
// documents come first, then other Ableton documents, then the sets. Duplicates are dropped by a
// search instead of a sort to keep that order.
std::vector<std::string> checkpointAbletonManifestIDs(const Commit& checkpoint) {
  std::vector<std::string> ids;
  auto add = [&](std::string_view id) {
    std::string trimmed(base::trimSpace(id));
    if (!trimmed.empty() && std::find(ids.begin(), ids.end(), trimmed) == ids.end()) ids.push_back(trimmed);
  };
  for (const ProjectDocumentEntry& d : checkpoint.ProjectDocuments) {
    if (d.DAW == "ableton" && d.Role == "project") add(d.Manifest);
  }
  for (const ProjectDocumentEntry& d : checkpoint.ProjectDocuments) {
    if (d.DAW == "ableton" && d.Role != "project") add(d.Manifest);
  }
  for (const AbletonSetEntry& s : checkpoint.AbletonSets.value_or(std::vector<AbletonSetEntry>{})) add(s.Manifest);
  return ids;
}

// Tempo and key are filled separately and may come from different manifests: if the first has a
// tempo but no key, the next one can still supply the key. A manifest that fails to load is passed
// over. The stored session is a fallback for the tempo only, so the key may remain empty.
std::pair<std::string, std::string> checkpointMusicMetadata(const std::string& projectFolder,
                                                            const Commit& checkpoint) {
  std::string tempo, key;
  for (const std::string& id : checkpointAbletonManifestIDs(checkpoint)) {
    if (!tempo.empty() && !key.empty()) break;
    base::Result<std::shared_ptr<const ableton::Manifest>> model = loadSharedManifest(projectFolder, id);
    if (!model.ok()) continue;
    if (tempo.empty()) tempo = std::string(base::trimSpace((*model)->Tempo));
    if (key.empty()) key = ableton::ProjectKeyDisplay((*model)->ProjectKey);
  }
  if (tempo.empty() && !checkpoint.SessionManifest.empty()) {
    base::Result<daw::Session> session = loadStoredSession(projectFolder, checkpoint.SessionManifest);
    if (session.ok() && session->Tempo > 0) {
      char buffer[64];
      // %g drops trailing zeros, so 120.0 becomes "120" and 97.5 stays "97.5".
      std::snprintf(buffer, sizeof buffer, "%g", session->Tempo);
      tempo = buffer;
    }
  }
  return {tempo, key};
}

// Judges by the text from the last dot on, in any case: "kick.v2.WAV" counts as audio, and a name
// without a dot does not.
bool looksLikeAudioFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = lower(name.substr(dot));
  return ext == ".aif" || ext == ".aiff" || ext == ".flac" || ext == ".mp3" || ext == ".ogg" || ext == ".wav";
}

std::vector<std::string> nativePluginNames(const daw::Session& session) {
  const std::set<std::string> exclusions = nativePluginNameExclusions(&session);
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const daw::PluginRef& plugin : session.Plugins) {
    if (!plugin.Native) continue;
    std::string name = nativePluginDisplayNameForSession(plugin.Name, exclusions);
    if (name.empty() || lower(name) == "project" || looksLikeAudioFileName(name)) continue;
    // Compared in lower case but kept as first spelled: display names "Lead" and "LEAD" give just
    // "Lead".
    if (seen.insert(lower(name)).second) names.push_back(name);
  }
  return names;
}

// The names are optional, so a missing or unreadable session gives an empty list and does not fail
// the snapshot.
std::vector<std::string> commitNativePluginNames(const std::string& projectFolder, const Commit& checkpoint) {
  if (checkpoint.SessionManifest.empty()) return {};
  base::Result<daw::Session> session = loadStoredSession(projectFolder, checkpoint.SessionManifest);
  if (!session.ok()) return {};
  return nativePluginNames(*session);
}

// True when the checkpoint has a first parent and the set models on both sides load and come from
// a parser of at least kCloudSemanticMetadataVersion. The parent argument merely saves a read: it
// is used if its id is that of the first parent, otherwise the record is loaded.
bool cloudSemanticMetadataCanRefresh(const std::string& projectFolder, const Commit& checkpoint,
                                     const Commit* parent) {
  if (checkpoint.ParentIDs.empty()) return false;
  // Declared outside the block because parent points into it until the end of the function.
  std::optional<Commit> loaded;
  if (parent == nullptr || parent->ID != checkpoint.ParentIDs.front()) {
    base::Result<Commit> read = LoadCommit(projectFolder, checkpoint.ParentIDs.front());
    if (!read.ok()) return false;
    loaded = std::move(read).value();
    parent = &*loaded;
  }
  for (const Commit* c : {parent, &checkpoint}) {
    for (const AbletonSetEntry& set : c->AbletonSets.value_or(std::vector<AbletonSetEntry>{})) {
      // Backup sets are left out, so an old or missing model of one does not prevent a refresh.
      if (isAbletonBackupPath(set.Path)) continue;
      auto model = loadSetManifestForDiff(projectFolder, set);
      if (!model.ok() || (*model)->ParserVersion < kCloudSemanticMetadataVersion) return false;
    }
  }
  return true;
}

// Returns the cloud form of one checkpoint and adds its objects to the caller's map. The
// checkpoint record and the manifests must exist on disk, or the call fails. Blobs are taken from
// the record with their recorded size, and their path is filled in only for
// cloudBlobPaths::lookedUp, so a missing blob does not fail here.
base::Result<CloudCheckpoint> addCloudCheckpointObjects(const std::string& projectFolder, const Commit& checkpoint,
                                                        std::map<std::string, CloudObject>& objects,
                                                        const Commit* parent, cloudBlobPaths paths) {
  base::Result<CloudObject> self = cloudObjectFromPath(checkpoint.ID, "checkpoint", commitPath(projectFolder, checkpoint.ID));
  if (!self.ok()) return self.error();
  objects[checkpoint.ID] = *self;
  std::vector<std::string> ids{checkpoint.ID};
  auto addBlob = [&](const std::string& id, int64_t size, const std::string& name) {
    if (id.empty()) return;
    // The id is listed before the map is consulted: a blob shared by two checkpoints is one object
    // in the map but belongs to the ids of both. Its name is the path that brought it first.
    ids.push_back(id);
    if (objects.count(id) != 0) return;
    objects[id] = CloudObject{id, "blob", size,
                              paths == cloudBlobPaths::lookedUp ? LookupObjectPath(projectFolder, id) : std::string(),
                              name};
  };
  const std::vector<FileEntry> files = checkpoint.Files.value_or(std::vector<FileEntry>{});
  for (const FileEntry& f : files) addBlob(f.Blob, f.Size, f.Path);
  const std::vector<AbletonSetEntry> sets = checkpoint.AbletonSets.value_or(std::vector<AbletonSetEntry>{});
  for (const AbletonSetEntry& s : sets) {
    addBlob(s.OriginalBlob, s.OriginalSize, s.Path);
    if (!s.Manifest.empty()) {
      ids.push_back(s.Manifest);
      if (base::Error err = addManifestObject(projectFolder, s.Manifest, "manifest", objects)) return err;
    }
  }
  for (const ProjectDocumentEntry& d : checkpoint.ProjectDocuments) {
    if (d.Manifest.empty()) continue;
    ids.push_back(d.Manifest);
    if (base::Error err = addManifestObject(projectFolder, d.Manifest, "manifest", objects)) return err;
  }
  if (!checkpoint.SessionManifest.empty()) {
    ids.push_back(checkpoint.SessionManifest);
    if (base::Error err = addManifestObject(projectFolder, checkpoint.SessionManifest, "session-manifest", objects)) {
      return err;
    }
  }
  // std::unique removes only neighbours, so the sort must come first: c, a, c becomes a, c, c and
  // then a, c.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.erase(std::remove(ids.begin(), ids.end(), std::string()), ids.end());

  CloudCheckpoint out;
  out.ID = checkpoint.ID;
  out.IdeaID = checkpoint.IdeaID;
  if (!checkpoint.ParentIDs.empty()) out.ParentIDs = checkpoint.ParentIDs;
  out.AuthorAccountID = checkpoint.AuthorAccountID;
  out.AuthorUsername = checkpoint.AuthorUsername;
  out.CreatedAt = checkpoint.CreatedAt;
  out.Message = checkpoint.Message;
  out.SourceDAW = checkpoint.SourceDAW;
  out.Files = static_cast<int64_t>(files.size());
  out.ProjectDocuments = static_cast<int64_t>(checkpoint.ProjectDocuments.size());
  for (const ProjectDocumentEntry& d : checkpoint.ProjectDocuments) out.NativePluginCount += d.NativePluginCount;
  out.AbletonSets = static_cast<int64_t>(sets.size());
  auto [tempo, key] = checkpointMusicMetadata(projectFolder, checkpoint);
  out.Tempo = tempo;
  out.ProjectKey = key;
  out.Summary = cloudCheckpointSummary(checkpoint);
  out.SemanticChangeDetails = checkpoint.SemanticChanges;
  // With a parent, the computed changes replace the stored summary and details set above. If the
  // comparison fails, those stored values remain and the checkpoint is still sent.
  if (!checkpoint.ParentIDs.empty()) {
    base::Result<CheckpointChanges> changes = changesForCommit(projectFolder, checkpoint, parent);
    if (changes.ok()) {
      out.Summary = changes->SemanticChanges;
      out.SemanticChangeDetails = changes->SemanticChangeDetails;
    }
  }
  out.NativePlugins = commitNativePluginNames(projectFolder, checkpoint);
  out.ObjectIDs = std::move(ids);
  return out;
}

// Describes what the local heads reach without passing a confirmed id. In a history A, B, C with A
// confirmed, the snapshot holds B and C; A is read only to compare B with it. A checkpoint on the
// walk that cannot be loaded fails the whole call.
base::Result<CloudSnapshot> BuildCloudSnapshotSince(const Context& ctx, const std::string& projectFolder,
                                                    const std::vector<std::string>& confirmed, cloudBlobPaths paths) {
  if (base::Error err = ctx.err()) return err;
  // One handle for the whole walk: each record's path is then built without resolving the
  // folder's store again.
  base::Result<projectHandle> project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  const std::string& root = project->folder();
  base::Result<std::string> lineage = EnsureProjectLineageID(root);
  if (!lineage.ok()) return lineage.error();
  base::Result<std::vector<CloudRef>> refs = LocalCloudRefs(root);
  if (!refs.ok()) return refs.error();
  CloudSnapshot snapshot;
  // Starts at the current version and can only drop to 0 during the walk.
  snapshot.SemanticMetadataVersion = kCloudSemanticMetadataVersion;
  snapshot.LineageID = *lineage;
  snapshot.Refs = *refs;
  // Holds the confirmed ids and the visited ones, and is shared by all refs, so history common to
  // two heads is described once and the walk ends at a confirmed id.
  std::set<std::string> done(confirmed.begin(), confirmed.end());
  std::map<std::string, CloudObject> objects;
  // A checkpoint's changes need its first parent, which is also the walk's next step: read once,
  // it is kept for that step, so each record of a straight history is read once.
  std::string nextID;
  std::optional<Commit> next;
  // Depth first over all parents with a stack of our own: histories of many thousand
  // checkpoints must not exhaust the call stack.
  for (const CloudRef& ref : snapshot.Refs) {
    std::vector<std::string> stack{ref.HeadID};
    while (!stack.empty()) {
      if (base::Error err = ctx.err()) return err;
      std::string id = std::move(stack.back());
      stack.pop_back();
      if (id.empty() || !done.insert(id).second) continue;
      base::Result<Commit> checkpoint =
          next && nextID == id ? base::Result<Commit>(std::move(*next)) : LoadCommit(root, id);
      // Cleared even if the kept record was for another id: it may have been moved from, and the
      // next parent has to be stored afresh.
      next.reset();
      if (!checkpoint.ok()) return checkpoint.error();
      const Commit* parent = nullptr;
      if (!checkpoint->ParentIDs.empty()) {
        nextID = checkpoint->ParentIDs.front();
        base::Result<Commit> read = LoadCommit(root, nextID);
        // An unreadable parent is left to the steps below, which know where a history may end.
        if (read.ok()) {
          next = std::move(read).value();
          parent = &*next;
        }
      }
      base::Result<CloudCheckpoint> cloud =
          addCloudCheckpointObjects(root, *checkpoint, objects, parent, paths);
      if (!cloud.ok()) return cloud.error();
      snapshot.Checkpoints.push_back(std::move(*cloud));
      // A single checkpoint that fails this test sets the version for the whole snapshot. Those
      // without parents or Ableton sets have no set changes to compute and do not count.
      if (!checkpoint->ParentIDs.empty() && !checkpoint->AbletonSets.value_or(std::vector<AbletonSetEntry>{}).empty() &&
          !cloudSemanticMetadataCanRefresh(root, *checkpoint, parent)) {
        snapshot.SemanticMetadataVersion = 0;
      }
      // Pushed in reverse so the first parent is visited first.
      for (auto it = checkpoint->ParentIDs.rbegin(); it != checkpoint->ParentIDs.rend(); ++it) stack.push_back(*it);
    }
  }
  // The objects are moved out of the map, which is not used again after this.
  for (auto& [id, object] : objects) snapshot.Objects.push_back(std::move(object));
  std::sort(snapshot.Objects.begin(), snapshot.Objects.end(), [](const CloudObject& a, const CloudObject& b) {
    const int ra = kindRank(a.Kind), rb = kindRank(b.Kind);
    return ra != rb ? ra < rb : a.ID < b.ID;
  });
  sortCheckpoints(snapshot.Checkpoints);
  return snapshot;
}

// Unlike the build, this goes on through the confirmed history. A record that cannot be loaded or
// computed again does not fail the call; it only makes the version 0. Cancellation and an unusable
// folder are returned as errors.
base::Error RefreshCloudSnapshotMetadata(const Context& ctx, const std::string& projectFolder,
                                         CloudSnapshot& snapshot, const std::vector<std::string>& confirmed) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  const std::set<std::string> stopSet(confirmed.begin(), confirmed.end());
  std::set<std::string> inSnapshot;
  for (const CloudCheckpoint& c : snapshot.Checkpoints) inSnapshot.insert(c.ID);
  bool canRefresh = true;
  std::map<std::string, bool> visited;  // id -> visited in stop mode
  for (const CloudRef& ref : snapshot.Refs) {
    std::vector<std::pair<std::string, bool>> stack{{ref.HeadID, false}};
    while (!stack.empty()) {
      if (base::Error err = ctx.err()) return err;
      auto [id, calledInStop] = std::move(stack.back());
      stack.pop_back();
      if (id.empty()) continue;
      // Stop mode passes from a confirmed checkpoint to all its ancestors. With head C, parent B
      // confirmed and A before it, C is walked normally and B and A in stop mode, though A is not
      // in the list itself.
      const bool stop = calledInStop || stopSet.count(id) > 0;
      auto seen = visited.find(id);
      // An id first met normally is visited again when it is reached in stop mode, since only that
      // mode adds checkpoints. The reverse is skipped, so an id is handled at most twice.
      if (seen != visited.end() && (seen->second || !stop)) continue;
      visited[id] = stop;
      base::Result<Commit> checkpoint = LoadCommit(*root, id);
      if (!checkpoint.ok()) {
        canRefresh = false;
        continue;
      }
      // Checkpoints already in the snapshot are left as they are, which also prevents duplicates.
      if (stop && inSnapshot.count(id) == 0 && !checkpoint->ParentIDs.empty() &&
          !checkpoint->AbletonSets.value_or(std::vector<AbletonSetEntry>{}).empty()) {
        if (!cloudSemanticMetadataCanRefresh(*root, *checkpoint)) {
          canRefresh = false;
        } else {
          // The objects go into a map that is thrown away, so snapshot.Objects does not grow; only
          // the checkpoint is appended.
          std::map<std::string, CloudObject> scratch;
          base::Result<CloudCheckpoint> cloud = addCloudCheckpointObjects(*root, *checkpoint, scratch);
          if (!cloud.ok()) {
            canRefresh = false;
          } else {
            snapshot.Checkpoints.push_back(std::move(*cloud));
            inSnapshot.insert(id);
          }
        }
      }
      for (auto it = checkpoint->ParentIDs.rbegin(); it != checkpoint->ParentIDs.rend(); ++it) {
        stack.emplace_back(*it, stop);
      }
    }
  }
  // Never raises the version, so a 0 set while building stays 0.
  if (!canRefresh) snapshot.SemanticMetadataVersion = 0;
  sortCheckpoints(snapshot.Checkpoints);
  return {};
}

// Returns the checkpoints after baseID up to and including headID, oldest first, following first
// parents only. For A, B, C with base A and head C that is B, C; with an empty base it is the
// whole line A, B, C. Equal ids give an empty list.
base::Result<std::vector<Commit>> firstParentSegment(const std::string& projectFolder, const std::string& baseID,
                                                     const std::string& headID) {
  const char* const notBased = "local snapshots are not based on the latest synced checkpoint";
  std::vector<Commit> segment;
  std::set<std::string> seen;
  std::string current = headID;
  while (current != baseID) {
    if (current.empty()) return base::Error::New(notBased);
    // Without this, a damaged record that leads back to an earlier id would keep the loop running
    // forever.
    if (!seen.insert(current).second) return base::Error::New("checkpoint history contains a cycle");
    base::Result<Commit> checkpoint = LoadCommit(projectFolder, current);
    if (!checkpoint.ok()) return checkpoint.error();
    // The line has ended. That is expected for an empty base, but a given base should have been
    // met before this point.
    if (checkpoint->ParentIDs.empty()) {
      if (!baseID.empty()) return base::Error::New(notBased);
      segment.push_back(std::move(*checkpoint));
      break;
    }
    // The parent id is copied out before the record is moved into the segment.
    current = checkpoint->ParentIDs.front();
    segment.push_back(std::move(*checkpoint));
  }
  // Collected from the head backwards, so it is turned round to put the oldest first.
  std::reverse(segment.begin(), segment.end());
  return segment;
}

}  // namespace store
