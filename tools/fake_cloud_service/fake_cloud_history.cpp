/*
 * Answers a client's pull requests from memory: which checkpoints and refs a project has, and
 * presigned download plans for their objects. The constructor registers handlers with
 * FakeCloudService; each looks up the project's record in State and builds its reply from it. The
 * records are filled by two routes, publish() from a local store and recordSync() from the calls
 * of a client's sync. One mutex in State guards them, and code holding it may call into the
 * service, which takes its own mutex, so the service must not hold its mutex while it calls in
 * here. Object bytes stay in the object storage.
 */
#include "tools/fake_cloud_service/fake_cloud_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_snapshot.h"
#include "internal/store/init.h"

namespace tamsel {

using base::json::field;

// One cloud project's history.
struct projectHistory {
  // Its Refs are not the ones served: projectWithRefs overwrites them, in a copy, with the refs
  // below.
  pluginCloudProject project;
  std::vector<store::CloudRef> refs;
  // By checkpoint id. A parent id may have no entry here; checkpointAncestry then reports it as
  // missing.
  std::map<std::string, store::CloudCheckpoint> checkpoints;
  std::map<std::string, store::CloudObject> objects;  // id, kind, size of every stored object
  std::set<std::string> withheld;  // objects no download plan hands out
  // Object ids a sync staged for a checkpoint, by upload session and checkpoint id.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> staged;
};

// Held by shared pointer in the history and by weak pointer in the handlers. A handler that runs
// after the history is gone finds nothing and answers 404, while one already running keeps the
// state alive until it returns.
struct FakeCloudHistory::State {
  std::mutex mu;
  Options options;
  // Set in the constructor and not changed afterwards, so it is read without the lock.
  std::string first;  // the project given at construction
  std::map<std::string, projectHistory> projects;  // by id
  // One script for the whole history: a planDownloadObjects call takes the next entry whichever
  // known project it names.
  std::deque<std::string> cursorScript;

  // The history of the project with this id: one kept already, or a new empty one of a project
  // the service knows; none for a project unknown to both. Called with mu held.
  projectHistory* find(const FakeCloudService& service, const std::string& id) {
    // std::map keeps its nodes in place, so the returned pointer stays good when other projects
    // are added. What it points to may be used only while mu is held.
    if (auto it = projects.find(id); it != projects.end()) return &it->second;
    for (const pluginCloudProject& known : service.projects()) {
      // An empty id creates no history, even if the service holds a project without an id.
      if (known.ID != id || id.empty()) continue;
      // The service's record is copied once, on first use. Later calls find this entry first, so a
      // change to the service's own list does not reach it.
      projectHistory& made = projects[id];
      made.project = known;
      made.project.Refs.clear();
      return &made;
    }
    return nullptr;
  }
};

namespace {

// Absent and null fields give an empty list, so callers can loop over the result without checking
// first. The outcome of readField is dropped: a field it cannot read does not fail the request.
template <class T>
std::vector<T> listOf(const base::json::Value& request, const char* key) {
  std::vector<T> out;
  if (request.is_object() && request.contains(key) && !request[key].is_null()) base::json::readField(request, key, out);
  return out;
}

// A missing field and one that is not a string both give an empty string, so callers need only one
// check.
std::string textOf(const base::json::Value& request, const char* key) {
  std::string out;
  if (request.is_object() && request.contains(key) && request[key].is_string()) out = request[key].get<std::string>();
  return out;
}

using Call = FakeCloudService::Call;
using Reply = FakeCloudService::Reply;

Reply unknownProject() {
  return FakeCloudService::failure(404, "Cloud project not found.", "project_not_found");
}

// Sends the file part by part, then has the storage assemble it. Assembly needs each part's number
// with the ETag the storage returned for it, so these are gathered in done on the way. The first
// part that fails ends the upload without a retry, and the descriptor is closed on that path too.
base::Error uploadMultipart(FakeCloudService& service, const store::CloudObject& object, const pluginCloudUpload& plan) {
  const int fd = open(object.LocalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open", object.LocalPath);
  pluginCloudObject done{object.ID, object.Kind, object.Size, plan.StorageKey, "", "multipart", plan.Multipart->UploadID, {}};
  for (const pluginCloudMultipartPart& part : plan.Multipart->Parts) {
    // Part numbers start at 1, and the last part takes what is left. With PartSize 5 and Size 12,
    // parts 1, 2 and 3 start at 0, 5 and 10 and hold 5, 5 and 2 bytes.
    const int64_t offset = (part.PartNumber - 1) * plan.Multipart->PartSize;
    const int64_t size = std::min(plan.Multipart->PartSize, object.Size - offset);
    std::string etag;
    if (CloudTransferFailure failed = uploadCloudMultipartPartAttempt(store::Context{}, fd, offset, size, part.UploadURL,
                                                                      nullptr, etag)) {
      close(fd);
      return failed.error;
    }
    done.Parts.push_back({part.PartNumber, size, "", etag});
  }
  close(fd);
  // This goes straight to the service, not through a finalizeUploadedObjects request, so the
  // object does not enter the service's finalized map.
  if (!service.completeMultipart(done)) return base::Error::New("the storage did not assemble " + object.ID);
  return {};
}

// Plans of the stored objects among the ids, in order; unknown ids are left out.
std::vector<pluginCloudUpload> plansOf(FakeCloudService& fake, const projectHistory& h,
                                       const std::vector<std::string>& ids) {
  std::vector<store::CloudObject> wanted;
  for (const std::string& id : ids) {
    // A withheld object drops out silently, just like an unknown id, so the reply may hold fewer
    // plans than ids asked for.
    if (h.withheld.count(id) != 0) continue;
    if (auto it = h.objects.find(id); it != h.objects.end()) wanted.push_back(it->second);
  }
  return fake.planDownloads(wanted);
}

// A pull's plan and the project's status answer alike: the project with its refs, the history
// left to "listCheckpointAncestry". Asked about given checkpoints ("checkpointIds"), the status
// names those it holds, as a service of the paged history does, without listing them.
Reply projectWithRefs(const projectHistory& h, const Call& call) {
  pluginCloudProject project = h.project;
  project.Refs = h.refs;
  // Presence of the field decides, not its content: an empty list of ids still gets an empty
  // presentCheckpointIds, while a request without the field gets none.
  const bool asked = call.request.is_object() && call.request.contains("checkpointIds");
  std::vector<std::string> present;
  for (const std::string& id : listOf<std::string>(call.request, "checkpointIds")) {
    if (h.checkpoints.count(id) != 0) present.push_back(id);
  }
  return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) {
                                  field(w, "project", project);
                                  field(w, "remoteRefs", h.refs);
                                  field(w, "historyProtocolVersion", int64_t{1});
                                  if (asked) field(w, "presentCheckpointIds", present);
                                }));
}

// "listCheckpointAncestry": the checkpoints from the start ids back along their parents, up to the
// stop ids and at most a page of them (the rest named as the frontier), the ids it lacks named.
Reply checkpointAncestry(FakeCloudService& fake, const projectHistory& h, const Call& call, size_t pageLimit) {
  const std::vector<std::string> starts = listOf<std::string>(call.request, "startIds");
  const std::vector<std::string> stopList = listOf<std::string>(call.request, "stopIds");
  const std::set<std::string> stops(stopList.begin(), stopList.end());
  // The smaller of the two limits wins: a page limit of 128 and a client limit of 50 give 50. A
  // client can lower the page size but not raise it.
  int64_t limit = static_cast<int64_t>(pageLimit);
  if (call.request.contains("limit") && call.request["limit"].is_number_integer()) {
    limit = std::min<int64_t>(limit, call.request["limit"].get<int64_t>());
  }
  std::vector<store::CloudCheckpoint> found;
  std::vector<std::string> missing;
  std::vector<std::string> frontier;
  std::deque<std::string> queue(starts.begin(), starts.end());
  std::set<std::string> seen;
  // Breadth first, so checkpoints near the starts fill the page before distant ones. For a chain
  // C, B, A (C newest) with start C and limit 2, the reply holds C and B and names A as the
  // frontier; asking again with A as the start continues the walk.
  while (!queue.empty()) {
    const std::string id = queue.front();
    queue.pop_front();
    // Two branches may share a parent; seen lets each id through once. Parents of a stop id are
    // not walked from it, though another path may still reach them.
    if (id.empty() || stops.count(id) || !seen.insert(id).second) continue;
    auto it = h.checkpoints.find(id);
    // Looked up before the limit is tested, so an unknown id is reported as missing even when the
    // page is full, and it takes no place on the page.
    if (it == h.checkpoints.end()) {
      missing.push_back(id);
      continue;
    }
    // The queue is still drained once the page is full: the waiting ids become the frontier, but
    // their parents are not queued.
    if (static_cast<int64_t>(found.size()) >= limit) {
      frontier.push_back(id);
      continue;
    }
    found.push_back(it->second);
    for (const std::string& parent : it->second.ParentIDs.value_or(std::vector<std::string>{})) queue.push_back(parent);
  }
  std::vector<pluginCloudUpload> commitPlans;
  if (call.request.contains("commitDownloads") && call.request["commitDownloads"] == true) {
    std::vector<std::string> ids;
    for (const store::CloudCheckpoint& c : found) ids.push_back(c.ID);
    // Checkpoint ids are looked up among the stored objects here, so a checkpoint gets a plan only
    // if an object with the same id is recorded and not withheld.
    commitPlans = plansOf(fake, h, ids);
  }
  return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) {
                                  field(w, "checkpoints", found);
                                  field(w, "frontier", frontier);
                                  field(w, "missingIds", missing);
                                  if (!commitPlans.empty()) field(w, "commitDownloads", commitPlans);
                                }));
}

// "planDownloadObjects": the records of the asked checkpoints and their objects (their media only
// when asked), a page at a time; a scripted cursor replaces the page's own.
Reply checkpointDownloads(FakeCloudService& fake, const projectHistory& h, const Call& call, size_t pageSize,
                          std::deque<std::string>& cursorScript) {
  const bool media = call.request.contains("includeMedia") && call.request["includeMedia"] == true;
  std::vector<std::string> ids;
  // Spans the whole request, so an object shared by several checkpoints is listed once, at its
  // first place.
  std::set<std::string> added;
  for (const std::string& checkpointID : listOf<std::string>(call.request, "checkpointIds")) {
    auto checkpoint = h.checkpoints.find(checkpointID);
    if (checkpoint == h.checkpoints.end()) continue;
    // The checkpoint's own id goes ahead of its objects. It is not checked against the stored
    // objects here; plansOf drops it later if there is no such object.
    if (added.insert(checkpointID).second) ids.push_back(checkpointID);
    for (const std::string& id : checkpoint->second.ObjectIDs) {
      auto object = h.objects.find(id);
      if (object == h.objects.end() || (!media && object->second.Kind == "blob")) continue;
      if (added.insert(id).second) ids.push_back(id);
    }
  }
  size_t page = 0;
  const std::string cursor = textOf(call.request, "cursor");
  // The cursor carries only a page number, and the id list is built anew for each call. A client
  // must therefore repeat the same checkpointIds and includeMedia with the cursor, or the pages
  // will not line up.
  if (cursor.rfind("page-", 0) == 0) page = std::stoul(cursor.substr(5));
  // Without a page size, one page is made larger than the list, so it takes everything and no next
  // page follows. With 5 ids and a size of 2, page-2 covers index 4 alone and is the last.
  const size_t size = pageSize == 0 ? ids.size() + 1 : pageSize;
  // Clamped, so a page number past the end gives an empty slice instead of iterators out of range.
  const size_t begin = std::min(ids.size(), page * size);
  const size_t end = std::min(ids.size(), begin + size);
  std::vector<std::string> slice(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                 ids.begin() + static_cast<std::ptrdiff_t>(end));
  std::string next = end < ids.size() ? "page-" + std::to_string(page + 1) : std::string();
  // Only the cursor sent back is replaced; the slice above still follows the cursor the client
  // sent.
  if (!cursorScript.empty()) {
    next = cursorScript.front();
    cursorScript.pop_front();
  }
  // Withheld and unrecorded ids fall out after the slicing, so a page can hold fewer plans than
  // its size and still have a successor.
  std::vector<pluginCloudUpload> plans = plansOf(fake, h, slice);
  return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) {
                                  field(w, "downloadObjects", plans);
                                  if (!next.empty()) field(w, "nextCursor", next);
                                }));
}

}  // namespace

FakeCloudHistory::FakeCloudHistory(FakeCloudService& service, pluginCloudProject project)
    : FakeCloudHistory(service, std::move(project), Options{}) {}

FakeCloudHistory::FakeCloudHistory(FakeCloudService& service, pluginCloudProject project, Options options)
    : service_(service), state_(std::make_shared<State>()) {
  state_->options = options;
  state_->first = project.ID;
  // Both sides of the assignment are evaluated before the move takes place, so project.ID is still
  // intact when it serves as the key.
  state_->projects[project.ID].project = std::move(project);
  std::weak_ptr<State> weak = state_;
  // A plain pointer is enough: the service owns the handlers, so it exists whenever one of them
  // runs.
  FakeCloudService* fake = &service;

  // Each action answers about the history of the call's project, under the state's lock; a
  // project neither this history nor the service knows is not found.
  auto answer = [weak, fake](auto reply) {
    return [weak, fake, reply](const Call& call) {
      auto s = weak.lock();
      if (!s) return unknownProject();
      std::lock_guard<std::mutex> lock(s->mu);
      projectHistory* h = s->find(*fake, textOf(call.request, "projectId"));
      if (h == nullptr) return unknownProject();
      return reply(*s, *h, call);
    };
  };
  auto withRefs = answer([](State&, const projectHistory& h, const Call& call) { return projectWithRefs(h, call); });
  // Registering an action replaces its earlier handler. For planDownloadObjects and
  // planObjectDownloads below, that displaces the service's built-in ones.
  service.on("planPull", withRefs);
  service.on("projectStatus", withRefs);
  service.on("listCheckpointAncestry", answer([fake](State& s, const projectHistory& h, const Call& call) {
               return checkpointAncestry(*fake, h, call, s.options.ancestryPageLimit);
             }));
  service.on("planObjectDownloads", answer([fake](State&, const projectHistory& h, const Call& call) {
               return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) {
                                               field(w, "downloadObjects",
                                                     plansOf(*fake, h, listOf<std::string>(call.request, "objectIds")));
                                             }));
             }));
  service.on("planDownloadObjects", answer([fake](State& s, const projectHistory& h, const Call& call) {
               return checkpointDownloads(*fake, h, call, s.options.downloadPageSize, s.cursorScript);
             }));
}

FakeCloudHistory::~FakeCloudHistory() = default;

// Works in three steps: take a snapshot of the folder's store, upload the objects not yet
// recorded, then record the result. The lock is free during the uploads, so requests are still
// answered meanwhile. A failed upload returns before anything is recorded, and a later publish
// tries the same objects again.
base::Error FakeCloudHistory::publish(const std::string& projectRoot, bool upload) {
  if (base::Error err = store::Init(projectRoot)) return err;
  base::Result<store::CloudSnapshot> snapshot = store::BuildCloudSnapshotSince(store::Context{}, projectRoot, {});
  if (!snapshot.ok()) return snapshot.error();
  std::vector<store::CloudObject> missing;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    const projectHistory& h = state_->projects[state_->first];
    for (const store::CloudObject& object : snapshot->Objects) {
      if (!h.objects.count(object.ID)) missing.push_back(object);
    }
  }
  // Plans carry an id but no local path, so the source object is found again by its id.
  std::map<std::string, store::CloudObject> byID;
  for (const store::CloudObject& object : missing) byID[object.ID] = object;
  for (const pluginCloudUpload& plan : upload ? service_.planUploads(missing) : std::vector<pluginCloudUpload>{}) {
    const store::CloudObject& object = byID.at(plan.ID);
    if (plan.Multipart) {
      if (base::Error err = uploadMultipart(service_, object, plan)) return err;
    } else if (CloudTransferFailure failed = uploadCloudObjectAttempt(store::Context{}, object, plan.UploadURL, nullptr)) {
      return failed.error;
    }
  }
  std::lock_guard<std::mutex> lock(state_->mu);
  projectHistory& h = state_->projects[state_->first];
  for (const store::CloudObject& object : missing) {
    // Only id, kind and size are kept: downloads are planned from the id, and the local file no
    // longer matters.
    h.objects[object.ID] = store::CloudObject{object.ID, object.Kind, object.Size, "", ""};
  }
  // Checkpoints add up over several publishes, while the refs are replaced as a whole, unlike in
  // recordSync.
  for (const store::CloudCheckpoint& checkpoint : snapshot->Checkpoints) h.checkpoints[checkpoint.ID] = checkpoint;
  h.refs = snapshot->Refs;
  h.project.LineageID = snapshot->LineageID;
  return {};
}

void FakeCloudHistory::setRefs(std::vector<store::CloudRef> refs) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->projects[state_->first].refs = std::move(refs);
}

std::vector<store::CloudRef> FakeCloudHistory::refs() const { return refs(state_->first); }

// Looks only among the histories already kept and creates none, so a project that has had no
// request yet gives an empty list.
std::vector<store::CloudRef> FakeCloudHistory::refs(const std::string& projectID) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->projects.find(projectID);
  return it != state_->projects.end() ? it->second.refs : std::vector<store::CloudRef>{};
}

void FakeCloudHistory::withholdObject(const std::string& id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->projects[state_->first].withheld.insert(id);
}

void FakeCloudHistory::scriptDownloadCursors(std::vector<std::string> cursors) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Replaces what was left of an earlier script.
  state_->cursorScript.assign(cursors.begin(), cursors.end());
}

// What a client's own sync sent: the sync actions store the bytes, this keeps the records a
// pull asks for afterwards, in the history of the project the sync names.
void FakeCloudHistory::recordSync(const FakeCloudService::Call& call) {
  // The caller must hold neither this state's mutex nor the service's: the first is taken here and
  // the second inside find().
  const base::json::Value& request = call.request;
  std::lock_guard<std::mutex> lock(state_->mu);
  projectHistory* h = state_->find(service_, textOf(request, "projectId"));
  if (h == nullptr) return;
  if (call.action == "planSync") {
    // Kind and size of every object a plan names; the storage holds the bytes once uploaded.
    std::vector<store::CloudObject> objects;
    // readField returns an error that tests true on failure, so the body runs only when the list
    // was read.
    if (request.contains("objects") && !base::json::readField(request, "objects", objects)) {
      for (store::CloudObject& object : objects) {
        object.LocalPath.clear();
        h->objects[object.ID] = object;
      }
    }
    return;
  }
  const std::string session = textOf(request, "uploadSessionId");
  if (call.action == "stageCheckpointObjects") {
    // Staging may come in several calls for the same checkpoint; the ids add up in the set, and
    // repeats have no effect.
    std::set<std::string>& ids = h->staged[{session, textOf(request, "checkpointId")}];
    for (const std::string& id : listOf<std::string>(request, "objectIds")) ids.insert(id);
    return;
  }
  if (call.action != "completeSync") return;
  std::vector<store::CloudCheckpoint> checkpoints;
  if (request.contains("checkpoints") && !base::json::readField(request, "checkpoints", checkpoints)) {
    for (store::CloudCheckpoint& checkpoint : checkpoints) {
      // A checkpoint of many files went up without its ids, which its session staged.
      if (auto staged = h->staged.find({session, checkpoint.ID}); checkpoint.ObjectIDs.empty() && staged != h->staged.end()) {
        checkpoint.ObjectIDs.assign(staged->second.begin(), staged->second.end());
      }
      h->checkpoints[checkpoint.ID] = checkpoint;
    }
  }
  // A completion moves the refs it names; the project's other refs (another computer's ideas) stay.
  std::vector<store::CloudRef> refs;
  if (request.contains("refs") && !base::json::readField(request, "refs", refs)) {
    for (const store::CloudRef& ref : refs) {
      // Matched by name: if main and idea are held and the sync sends only main, main is
      // overwritten in place and idea keeps its value. A new name is appended.
      auto same = std::find_if(h->refs.begin(), h->refs.end(),
                               [&](const store::CloudRef& held) { return held.Name == ref.Name; });
      if (same == h->refs.end()) {
        h->refs.push_back(ref);
      } else {
        *same = ref;
      }
    }
  }
  if (request.contains("lineageId") && request["lineageId"].is_string()) {
    h->project.LineageID = request["lineageId"].get<std::string>();
  }
}

}  // namespace tamsel
