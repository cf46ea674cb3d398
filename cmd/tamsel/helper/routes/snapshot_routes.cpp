/*
 * Answers the health, save, status and history requests with JSON. The three project handlers
 * start alike: they check the method, require a project root, resolve it to a folder and return at
 * the first refusal. Saving and status then settle an interrupted cloud pull before they ask the
 * store. Store results are copied into response records, which the writeJSON overloads turn into
 * text. Status and the summary history go through reply caches that keep the text per project,
 * while the other replies are written for each request.
 */
#include "cmd/tamsel/helper/routes/snapshot_routes.h"

#include <optional>

#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/helper/routes/checkpoint_author.h"
#include "cmd/tamsel/helper/routes/short_id.h"
#include "cmd/tamsel/helper/routes/status_reply_cache.h"
#include "cmd/tamsel/project/folder_checks.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/store/checkpoint.h"
#include "internal/store/history_changes.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/records/history.h"
#include "internal/store/records/refs.h"
#include "internal/store/status.h"

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

void writeJSON(base::json::Writer& w, const healthResponse& v) {
  w.beginObject();
  field(w, "ok", v.ok);
  field(w, "version", v.version);
  field(w, "helperApiVersion", v.helperApiVersion);
  w.endObject();
}

// Keys come out in the order of these calls. files and abletonSets use field, so a count of 0 is
// still written; projectDocuments and nativePluginCount use fieldIfSet, so for them a missing key
// means 0.
void writeJSON(base::json::Writer& w, const checkpointResponse& v) {
  w.beginObject();
  field(w, "id", v.id);
  field(w, "shortId", v.shortId);
  fieldIfSet(w, "message", v.message);
  fieldIfSet(w, "sourceDaw", v.sourceDaw);
  field(w, "files", v.files);
  fieldIfSet(w, "projectDocuments", v.projectDocuments);
  fieldIfSet(w, "nativePluginCount", v.nativePluginCount);
  field(w, "abletonSets", v.abletonSets);
  fieldIfSet(w, "summary", v.summary);
  fieldIfSet(w, "semanticChangeDetails", v.semanticChangeDetails);
  fieldIfSet(w, "notices", v.notices);
  w.endObject();
}

// A size of 0 is left out like an empty blob id, so a reader has to take a missing oldSize or
// newSize as 0.
void writeJSON(base::json::Writer& w, const helperFileChange& v) {
  w.beginObject();
  field(w, "path", v.path);
  field(w, "change", v.change);
  fieldIfSet(w, "oldBlob", v.oldBlob);
  fieldIfSet(w, "newBlob", v.newBlob);
  fieldIfSet(w, "oldSize", v.oldSize);
  fieldIfSet(w, "newSize", v.newSize);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const statusResponse& v) {
  w.beginObject();
  fieldIfSet(w, "latestId", v.latestId);
  fieldIfSet(w, "shortLatestId", v.shortLatestId);
  fieldIfSet(w, "sourceDaw", v.sourceDaw);
  fieldIfSet(w, "fileChanges", v.fileChanges);
  fieldIfSet(w, "semanticChanges", v.semanticChanges);
  fieldIfSet(w, "semanticChangeDetails", v.semanticChangeDetails);
  fieldIfSet(w, "parseErrors", v.parseErrors);
  fieldIfSet(w, "notices", v.notices);
  w.endObject();
}

// Serves the summary listing as well as the full history: the summary leaves the four change lists
// empty, and fieldIfSet then drops their keys.
void writeJSON(base::json::Writer& w, const historyCheckpoint& v) {
  w.beginObject();
  field(w, "id", v.id);
  field(w, "shortId", v.shortId);
  fieldIfSet(w, "message", v.message);
  field(w, "createdAt", v.createdAt);
  field(w, "files", v.files);
  fieldIfSet(w, "fileChanges", v.fileChanges);
  fieldIfSet(w, "semanticChanges", v.semanticChanges);
  fieldIfSet(w, "semanticChangeDetails", v.semanticChangeDetails);
  fieldIfSet(w, "parseErrors", v.parseErrors);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const historyResponse& v) {
  w.beginObject();
  field(w, "checkpoints", v.checkpoints);
  w.endObject();
}

// A body without projectRoot is not refused here: the field stays empty and handleCheckpoint
// answers 400 through requireProjectRoot.
base::Error readJSON(const base::json::Value& v, checkpointRequest& out) {
  base::json::ObjectReader r(v, "checkpointRequest");
  r.field("projectRoot", out.projectRoot);
  r.field("message", out.message);
  return r.error();
}

namespace {

std::vector<helperFileChange> helperFileChanges(const std::vector<store::FileChange>& changes) {
  std::vector<helperFileChange> out;
  out.reserve(changes.size());
  for (const store::FileChange& c : changes) {
    // Filled by position, four strings and then two sizes, so the order has to follow
    // helperFileChange. Swapping two values of the same type would still compile.
    out.push_back(helperFileChange{c.Path, c.Change, c.OldBlob, c.NewBlob, c.OldSize, c.NewSize});
  }
  return out;
}

statusResponse statusResponseFor(const store::Status& status) {
  statusResponse out;
  out.latestId = status.LatestID;
  // The short form of an empty id is empty too, so a project without checkpoints or files ends as
  // {} once the empty keys are dropped.
  out.shortLatestId = shortID(status.LatestID);
  out.sourceDaw = status.SourceDAW;
  out.fileChanges = helperFileChanges(status.FileChanges);
  out.semanticChanges = status.SemanticChanges;
  out.semanticChangeDetails = status.SemanticChangeDetails;
  out.parseErrors = status.ParseErrors;
  out.notices = status.Notices;
  return out;
}

template <class T>
int64_t countOf(const std::optional<std::vector<T>>& list) {
  // An absent list and an empty one both count as 0.
  return list ? static_cast<int64_t>(list->size()) : 0;
}

// The 64 lower-case hex digits of a full checkpoint id, with or without "sha256:"; nothing for
// prefixes, upper-case digits and names.
std::optional<std::string> fullSnapshotDigits(std::string_view value) {
  if (value.starts_with("sha256:")) value.remove_prefix(7);
  if (value.size() != 64) return std::nullopt;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // Returned without the prefix, so both accepted spellings give the same value and handleHistory
  // can put sha256: back once.
  return std::string(value);
}

}  // namespace

void handleHealth(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  writeHelperJSON(reply, 200, healthResponse{true, std::string(helperVersion), std::string(helperAPIVersion)});
}

void handleCheckpoint(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  checkpointRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (base::Error err = requireProjectRoot(body.projectRoot)) return writeHelperError(reply, 400, err);
  base::Result<std::string> folder = windowProjectFolder(body.projectRoot);
  if (!folder.ok()) return writeHelperError(reply, 400, folder.error());
  const std::string& root = *folder;
  // Has to come before the save, which records the folder's contents. A running pull or nothing
  // new to save is a conflict with the folder's state, hence 409; other failures are 400.
  if (base::Error err = settleInterruptedCloudPull(root, folderUse::saving)) {
    const bool refused = err.is(kCloudPullRunning) || err.is(kNothingNewToSave);
    return writeHelperError(reply, refused ? 409 : 400, err);
  }
  CheckpointAuthor author = currentCheckpointAuthor();
  checkpointResponse out;
  // The save gets a pointer to out.notices, so what it reports there reaches the reply without a
  // copying step below.
  auto commit =
      store::SaveCheckpointWithAuthor(root, body.message, author.accountId, author.username, &out.notices);
  if (!commit.ok()) return writeHelperError(reply, 400, commit.error());
  out.id = commit->ID;
  out.shortId = shortID(commit->ID);
  out.message = commit->Message;
  out.sourceDaw = commit->SourceDAW;
  out.files = countOf(commit->Files);
  out.projectDocuments = static_cast<int64_t>(commit->ProjectDocuments.size());
  for (const store::ProjectDocumentEntry& document : commit->ProjectDocuments) {
    // Summed over the documents: two of them with 3 and 2 native plug-ins are reported as 5.
    out.nativePluginCount += document.NativePluginCount;
  }
  out.abletonSets = countOf(commit->AbletonSets);
  out.summary = commit->Summary;
  out.semanticChangeDetails = commit->SemanticChanges;
  writeHelperJSON(reply, 200, out);
}

void handleStatus(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  // A missing parameter and an empty one end alike, in the same refusal from requireProjectRoot.
  const std::string asked = request.queryValue("projectRoot");
  if (base::Error err = requireProjectRoot(asked)) return writeHelperError(reply, 400, err);
  base::Result<std::string> folder = windowProjectFolder(asked);
  if (!folder.ok()) return writeHelperError(reply, 400, folder.error());
  const std::string& root = *folder;
  if (base::Error err = settleInterruptedCloudPull(root, folderUse::reading)) return writeHelperError(reply, 400, err);
  auto status = store::GetSharedStatus(root);
  if (!status.ok()) return writeHelperError(reply, 400, status.error());
  // The lambda runs when the cache has to write a new text. A repeated poll of an unchanged
  // project skips both the copying into statusResponse and the marshalling.
  auto text = processStatusReplyCache().replyFor(root, *status, [](const store::Status& s) {
    return base::json::marshal(statusResponseFor(s));
  });
  if (!text.ok()) return writeHelperJSONText(reply, 200, base::Result<std::string>(text.error()));
  // The first star unwraps the result, the second reaches the kept text, which is sent as a view.
  writeHelperJSONView(reply, 200, **text);
}

void handleHistory(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  const std::string asked = request.queryValue("projectRoot");
  if (base::Error err = requireProjectRoot(asked)) return writeHelperError(reply, 400, err);
  base::Result<std::string> folder = windowProjectFolder(asked);
  if (!folder.ok()) return writeHelperError(reply, 400, folder.error());
  const std::string& root = *folder;
  // The window's listing, asked for every few seconds while it shows the history: answered from
  // the kept listing and its kept text, whatever the history's length.
  if (request.queryValue("summary") == "true" && !request.hasQueryKey("checkpointId")) {
    // Reached when summary is exactly "true" and there is no checkpointId key; no changes are
    // loaded on this path.
    auto listing = store::SharedHistorySummaries(root);
    if (!listing.ok()) return writeHelperError(reply, 400, listing.error());
    auto text = processHistoryReplyCache().replyFor(root, *listing, [](const store::HistorySummaries& list) {
      historyResponse out;
      out.checkpoints.reserve(list.size());
      for (const store::CheckpointSummary& c : list) {
        out.checkpoints.push_back(historyCheckpoint{c.ID, shortID(c.ID), c.Message, c.CreatedAt, c.Files});
      }
      return base::json::marshal(out);
    });
    if (!text.ok()) return writeHelperJSONText(reply, 200, base::Result<std::string>(text.error()));
    return writeHelperJSONView(reply, 200, **text);
  }
  // The full history, whose checkpoints' changes are kept once computed (a listing asked again
  // reads no record), or the changes of one checkpoint (a snapshot's details in the window).
  std::shared_ptr<const store::HistorySummaries> listing;
  // changes[i] belongs to listing[i]. Both branches below have to fill the two in the same order
  // and to the same length, as the final loop indexes changes without a check.
  std::vector<store::SharedCheckpointChanges> changes;
  // Tests that the key is there, not that it has a value: an empty checkpointId is refused as not
  // being a full ID instead of returning the whole history.
  if (request.hasQueryKey("checkpointId")) {
    std::optional<std::string> digits = fullSnapshotDigits(request.queryValue("checkpointId"));
    if (!digits) return writeHelperError(reply, 400, "a full snapshot ID is required");
    // Well-formed digits need not name a stored checkpoint; an unknown id fails here with 400.
    auto commit = store::LoadCommit(root, "sha256:" + *digits);
    if (!commit.ok()) return writeHelperError(reply, 400, commit.error());
    auto one = store::ChangesForCheckpoint(root, *commit);
    if (!one.ok()) return writeHelperError(reply, 400, one.error());
    // A listing of one entry, so that a single checkpoint goes through the same loop as the full
    // history.
    listing = std::make_shared<const store::HistorySummaries>(store::HistorySummaries{
        store::CheckpointSummary{commit->ID, commit->Message, commit->CreatedAt, countOf(commit->Files), ""}});
    changes.push_back(std::make_shared<const store::CheckpointChanges>(std::move(one).value()));
  } else {
    auto history = store::FullHistory(root);
    if (!history.ok()) return writeHelperError(reply, 400, history.error());
    listing = std::move(history->listing);
    changes = std::move(history->changes);
  }
  historyResponse out;
  out.checkpoints.reserve(listing->size());
  for (size_t i = 0; i < listing->size(); ++i) {
    const store::CheckpointSummary& c = (*listing)[i];
    historyCheckpoint entry{c.ID, shortID(c.ID), c.Message, c.CreatedAt, c.Files};
    entry.fileChanges = helperFileChanges(changes[i]->FileChanges);
    entry.semanticChanges = changes[i]->SemanticChanges;
    entry.semanticChangeDetails = changes[i]->SemanticChangeDetails;
    entry.parseErrors = changes[i]->ParseErrors;
    out.checkpoints.push_back(std::move(entry));
  }
  // Written anew for each request: the kept changes save the computing, not the JSON.
  writeHelperJSON(reply, 200, out);
}

}  // namespace tamsel
