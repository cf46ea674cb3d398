/*
 * Works out what a sync has to upload by asking the service first. The folder's heads are
 * negotiated page by page, the store then builds a snapshot around the confirmed checkpoints, and
 * objects the service wants again are appended from local copies. Repair objects come either from
 * the page sent along with the first negotiation reply or from a separate paged scan, not both.
 * The scan position moves in the caller's link record in memory and is not saved here. Trouble in
 * the repair step does not fail the sync, but a cancellation does.
 */
#include "cmd/tamsel/helper/cloud/sync/incremental.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_hash.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/init.h"
#include "internal/store/records/config.h"

namespace tamsel {

using base::json::field;

namespace {

void writeCursor(base::json::Writer& w, const std::string& cursor) {
  // The start of a list is sent as null, not as an empty string.
  if (cursor.empty()) {
    w.null();
  } else {
    w.string(cursor);
  }
}

base::Error send(const store::Context& ctx, const std::string& request, pluginCloudResponse& reply) {
  return sendCloudAction(ctx, request, &reply).error;
}

void setPosition(store::CloudRemote& remote, const std::string& status, const std::string& cursor) {
  remote.RepairScanStatus = status;
  remote.RepairScanCursor = cursor;
}

// Uses the repair page that came with the negotiation, so it sends no request of its own. The
// position moves only at the end: an unknown next status, more than 16 objects, or a lookup that
// cannot be opened leaves it where it was, and the next sync asks from the same place. An object
// without a local copy is passed over and does not hold the position back.
void appendInline(const store::Context& ctx, const std::string& root, store::CloudRemote& remote,
                  cloudSyncSnapshot& snapshot, const pluginCloudRepairPage& page, base::Error& cancelled) {
  if ((cancelled = ctx.err())) return;
  if ((page.NextStatus != "repair_needed" && page.NextStatus != "deleted") || page.Objects.size() > kCloudInlineRepairObjects) {
    return;
  }
  if (!page.Objects.empty()) {
    base::Result<store::CloudObjectLookup> lookup = store::NewCloudObjectLookup(root);
    if (!lookup.ok()) return;
    for (const pluginCloudObject& object : page.Objects) {
      if ((cancelled = ctx.err())) return;
      // The list searched includes objects appended by this loop, so an id repeated on the page is
      // added once.
      if (std::any_of(snapshot.objects.begin(), snapshot.objects.end(), [&](const auto& o) { return o.ID == object.ID; })) continue;
      if (auto local = localCloudRepairObject(*lookup, object.ID, object.Kind)) snapshot.objects.push_back(*local);
    }
  }
  setPosition(remote, page.NextStatus, page.NextCursor.value_or(""));
}

// Walks the service's repair lists for at most 4 requests or 16 added objects, first
// "repair_needed" and then "deleted". The position is moved after each page is dealt with, so
// stopping at the request limit makes the next sync continue with the following page.
void appendPaged(const store::Context& ctx, const std::string& root, store::CloudRemote& remote,
                 cloudSyncSnapshot& snapshot, base::Error& cancelled) {
  // Marks where the scan's own additions begin, so a failed request can take back exactly those.
  const size_t base = snapshot.objects.size();
  std::set<std::string> known;
  for (const store::CloudObject& object : snapshot.objects) known.insert(object.ID);
  auto [status, cursor] = cloudRepairScanPosition(remote);
  base::Result<store::CloudObjectLookup> lookup = store::NewCloudObjectLookup(root);
  if (!lookup.ok()) return;
  std::set<std::string> seen;
  size_t added = 0;
  for (int request = 0; request < kCloudRepairRequests; request++) {
    base::json::Writer w;
    w.beginObject();
    field(w, "action", "listSyncRepairs");
    field(w, "projectId", remote.ProjectID);
    field(w, "lineageId", snapshot.lineageID);
    field(w, "status", status);
    w.key("cursor");
    writeCursor(w, cursor);
    w.endObject();
    pluginCloudResponse reply;
    if (base::Error err = send(ctx, w.text(), reply)) {
      // Cancellation is told apart from a service failure here. A failure only defers the repair:
      // the scan's objects are dropped and the current list starts over next time.
      if ((cancelled = ctx.err())) return;
      snapshot.objects.resize(base);
      setPosition(remote, status, "");
      std::fprintf(stderr, "cloud repair inventory deferred: %s\n", err.message().c_str());
      return;
    }
    for (const pluginCloudObject& object : reply.RepairObjects) {
      // The id is noted before the local lookup, so one that has no local copy is not looked up
      // and hashed again when a later page repeats it.
      if (!known.insert(object.ID).second) continue;
      auto local = localCloudRepairObject(*lookup, object.ID, object.Kind);
      if (!local) continue;
      snapshot.objects.push_back(*local);
      if (++added == kCloudRepairObjects) {
        // The next sync asks again for this page.
        setPosition(remote, status, cursor);
        return;
      }
    }
    if (!reply.RepairCursor) {
      // The end of "deleted" finishes the round and sets the position back to the first list. The
      // end of "repair_needed" moves on to "deleted" within the same sync, still counting against
      // the 4 requests.
      if (status == "deleted") {
        setPosition(remote, "repair_needed", "");
        return;
      }
      status = "deleted";
      cursor.clear();
      setPosition(remote, status, cursor);
      continue;
    }
    // A service that hands back a cursor it gave before would keep the scan going for ever.
    if (!seen.insert(status + ":" + *reply.RepairCursor).second) {
      // The key includes the status, so the same cursor text in the other list does not count as a
      // repeat. The list restarts from its beginning at the next sync.
      setPosition(remote, status, "");
      return;
    }
    cursor = *reply.RepairCursor;
    setPosition(remote, status, cursor);
  }
}

int64_t millisecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

std::pair<std::string, std::string> cloudRepairScanPosition(const store::CloudRemote& remote) {
  if (remote.RepairScanStatus == "repair_needed" || remote.RepairScanStatus == "deleted") {
    return {remote.RepairScanStatus, remote.RepairScanCursor};
  }
  // With an unknown status the cursor is ignored too, since it belongs to a position in one
  // particular list.
  return {"repair_needed", ""};
}

// The kind decides where a copy is looked for, and the service's kind is treated as a hint: it is
// tried first, then the other three. The returned object carries the kind under which the copy was
// found, which may differ from the one asked for.
std::optional<store::CloudObject> localCloudRepairObject(const store::CloudObjectLookup& lookup, const std::string& id,
                                                         const std::string& kind) {
  std::vector<std::string> kinds = {"checkpoint", "manifest", "session-manifest", "blob"};
  // For "blob" the order becomes blob, manifest, session-manifest, checkpoint. An unknown kind
  // leaves the order as listed.
  if (auto own = std::find(kinds.begin(), kinds.end(), kind); own != kinds.end()) std::iter_swap(kinds.begin(), own);
  for (const std::string& candidate : kinds) {
    store::CloudObject object{id, candidate, 0, "", ""};
    base::Result<std::string> path = lookup.LocalPath(object);
    if (!path.ok()) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not a regular file here and is passed
    // over.
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    object.LocalPath = *path;
    object.Size = st.st_size;
    // A copy that fails the hash check is skipped and the next kind is tried, so damaged content
    // is not sent as the repair.
    if (store::VerifyCloudObjectHash(object)) continue;
    return object;
  }
  return std::nullopt;
}

namespace {

// What the service confirmed of the folder's checkpoints, and how the repair scan goes on.
struct syncNegotiation {
  std::set<std::string> confirmed;
  // Read only for the log line. What makes an upload full is the empty confirmed set.
  std::string mode = "incremental";
  bool repair = false;
  // Left empty when the service does not say, which the caller treats as pending.
  std::optional<bool> repairPending;
  std::optional<pluginCloudRepairPage> firstPage;
};

// The heads of the folder's ideas and of the link's last synced refs, sorted, each once.
std::vector<std::string> negotiationHeads(const std::vector<store::CloudRef>& refs, const store::CloudRemote& remote) {
  std::vector<std::string> heads;
  for (const store::CloudRef& ref : refs) {
    if (!ref.HeadID.empty()) heads.push_back(ref.HeadID);
  }
  for (const store::CloudRef& ref : remote.LastSyncedRefs) {
    if (!ref.HeadID.empty()) heads.push_back(ref.HeadID);
  }
  std::sort(heads.begin(), heads.end());
  heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
  return heads;
}

// "negotiateSync" page by page, the cloud's own heads asked about too; a service without the
// action or of another metadata version confirms nothing (a full upload).
base::Result<syncNegotiation> negotiateSync(const store::Context& ctx, const store::CloudRemote& remote,
                                            const std::string& lineage, std::vector<std::string> heads) {
  syncNegotiation out;
  // Holds each id ever put on the list, so a cloud head is appended at most once.
  std::set<std::string> inList(heads.begin(), heads.end());
  size_t sent = 0;
  // The list can grow inside the loop, and the loop ends once the grown list is sent as well.
  for (size_t request = 0; sent < heads.size(); request++) {
    // 64 full requests of 256 ids make exactly 16384. When the cloud keeps naming a few new heads
    // per reply, pages are short and the request limit is reached first.
    if (request >= kCloudNegotiationMaxRequests || sent >= kCloudNegotiationMaxIDs) {
      return base::Error::New("cloud negotiation did not settle; try syncing again");
    }
    const size_t end = std::min(heads.size(), sent + kCloudNegotiationIDs);
    base::json::Writer w;
    w.beginObject();
    field(w, "action", "negotiateSync");
    field(w, "projectId", remote.ProjectID);
    field(w, "lineageId", lineage);
    field(w, "checkpointIds", std::vector<std::string>(heads.begin() + static_cast<std::ptrdiff_t>(sent),
                                                       heads.begin() + static_cast<std::ptrdiff_t>(end)));
    // The repair position goes with the first request alone, so a sync gets at most one inline
    // repair page.
    if (request == 0) {
      auto [status, cursor] = cloudRepairScanPosition(remote);
      w.key("repairScan");
      w.beginObject();
      field(w, "status", status);
      w.key("cursor");
      writeCursor(w, cursor);
      w.endObject();
    }
    w.endObject();
    sent = end;
    pluginCloudResponse reply;
    if (base::Error err = send(ctx, w.text(), reply)) {
      // The reply is read although the call failed, because its error code separates a service
      // lacking the action from a real failure. Confirmations from earlier pages are dropped too.
      if (reply.Error == "unsupported_action") {
        out.mode = "full";
        out.confirmed.clear();
        break;
      }
      return err;
    }
    if (reply.MetadataVersion != 1) {
      out.mode = "full";
      out.confirmed.clear();
      break;
    }
    if (reply.RepairProtocolVersion == 1) out.repair = true;
    if (request == 0) {
      out.repairPending = reply.RepairPending;
      out.firstPage = reply.RepairPage;
    }
    // Confirmed ids are taken in before the remote refs are looked at, so a cloud head confirmed
    // by this same reply is not asked about again.
    for (const std::string& id : reply.KnownCheckpointIDs) {
      if (!id.empty()) out.confirmed.insert(id);
    }
    for (const store::CloudRef& ref : reply.RemoteRefs) {
      if (!ref.HeadID.empty() && !out.confirmed.count(ref.HeadID) && inList.insert(ref.HeadID).second) {
        heads.push_back(ref.HeadID);
      }
    }
  }
  return out;
}

}  // namespace

base::Result<cloudSyncSnapshot> buildNegotiatedCloudSnapshot(const store::Context& ctx, const std::string& root,
                                                             store::CloudRemote& remote) {
  const auto start = std::chrono::steady_clock::now();
  if (base::Error err = store::Init(root)) return err;
  base::Result<std::string> lineage = store::EnsureProjectLineageID(root);
  if (!lineage.ok()) return lineage.error();
  base::Result<std::vector<store::CloudRef>> refs = store::LocalCloudRefs(root);
  if (!refs.ok()) return refs.error();
  cloudSyncStore seam = currentCloudSyncStore();
  // Checked before any request, so a build without the store hook does not negotiate for nothing.
  if (!seam.buildSince) return base::Error::New("cloud snapshot is not available in this build");
  // With no ideas in the folder there are no heads to ask about: the service is not called and the
  // repair position stays put.
  if (refs->empty()) return seam.buildSince(ctx, root, {});

  base::Result<syncNegotiation> negotiation = negotiateSync(ctx, remote, *lineage, negotiationHeads(*refs, remote));
  if (!negotiation.ok()) return negotiation.error();
  const std::set<std::string>& confirmed = negotiation->confirmed;
  const auto negotiated = std::chrono::steady_clock::now();

  base::Result<cloudSyncSnapshot> snapshot = seam.buildSince(ctx, root, confirmed);
  if (!snapshot.ok()) return snapshot.error();
  // Checkpoints the cloud already holds are left out of the snapshot, so a link with an older
  // metadata version has their metadata refreshed separately. With nothing confirmed this step is
  // not needed.
  if (!confirmed.empty() && remote.SemanticMetadataVersion < 13 && seam.refreshMetadata) {
    if (base::Error err = seam.refreshMetadata(ctx, root, *snapshot, confirmed)) return err;
  }
  base::Error cancelled;
  // An inline page rules out the paged scan, even if appendInline did not accept it. Without a
  // page, the scan runs if the service speaks repair protocol 1 and has not said that nothing is
  // pending.
  if (negotiation->firstPage) {
    appendInline(ctx, root, remote, *snapshot, *negotiation->firstPage, cancelled);
  } else if (negotiation->repair && negotiation->repairPending.value_or(true)) {
    appendPaged(ctx, root, remote, *snapshot, cancelled);
  }
  if (cancelled) return cancelled;
  std::fprintf(stderr,
               "cloud metadata plan: mode=%s negotiation_ms=%lld inventory_ms=%lld confirmed_checkpoints=%zu "
               "checkpoints=%zu objects=%zu\n",
               negotiation->mode.c_str(), static_cast<long long>(millisecondsBetween(start, negotiated)),
               static_cast<long long>(millisecondsBetween(negotiated, std::chrono::steady_clock::now())),
               confirmed.size(), snapshot->checkpoints.size(), snapshot->objects.size());
  return snapshot;
}

}  // namespace tamsel
