/*
 * Keeps in memory the refs, checkpoints and lineage of cloud projects and answers the sync actions
 * from them. The constructor registers the handlers on the service, and they share one
 * mutex-guarded state with the accessors. A plan offers uploads for objects not yet stored,
 * commits and completions add to the stored ones, and only a completion changes a project's refs
 * and checkpoints. Objects finalised through the service are not recorded here, so planning and
 * the list of stored objects ask the service for them too.
 */
#include "tools/fake_cloud_service/fake_upload_actions.h"

#include <map>
#include <mutex>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_summaries.h"

namespace tamsel {

using base::json::field;
using Call = FakeCloudService::Call;
using Reply = FakeCloudService::Reply;

struct FakeUploadActions::State {
  struct Project {
    std::string lineageID;
    std::vector<store::CloudRef> refs;
    std::map<std::string, store::CloudCheckpoint> checkpoints;
  };
  // Not owned: the service must still exist whenever a handler or storedObjects() runs.
  FakeCloudService* service = nullptr;
  // Guards the members below. It is not recursive, so a helper that locks it must be called
  // without it held.
  mutable std::mutex mu;
  std::map<std::string, Project> projects;
  std::set<std::string> stored;
  std::set<std::string> completedSessions;
  std::set<std::string> cancelledSessions;
  int sessions = 0;
  // Completions still to be answered with 502 although they took effect; each one counts it down.
  int lostCompletions = 0;
};

namespace {

// Reads one member of a request. A request that is not an object gives an empty T, and a read
// error is dropped, so handlers go on with a default instead of refusing the call.
template <class T>
T member(const base::json::Value& request, const char* key) {
  T out{};
  if (request.is_object()) (void)base::json::readField(request, key, out);
  return out;
}

// The project as the service describes it, with its refs.
pluginCloudProject projectOf(FakeCloudService& service, const std::string& id, const FakeUploadActions::State::Project& p) {
  pluginCloudProject out;
  for (const pluginCloudProject& known : service.projects()) {
    if (known.ID == id) out = known;
  }
  out.ID = id;
  if (out.LineageID.empty()) out.LineageID = p.lineageID;
  out.Refs = p.refs;
  return out;
}

// Stores what the client reports uploaded; multipart objects are assembled first.
bool storeUploaded(FakeUploadActions::State& s, const std::vector<pluginCloudObject>& objects) {
  for (const pluginCloudObject& object : objects) {
    if (object.UploadType == "multipart" && !s.service->completeMultipart(object)) return false;
    std::lock_guard<std::mutex> lock(s.mu);
    s.stored.insert(object.ID);
  }
  return true;
}

}  // namespace

// Handlers capture the shared state and not this object, so they keep working after it is gone.
FakeUploadActions::FakeUploadActions(FakeCloudService& service) : state_(std::make_shared<State>()) {
  state_->service = &service;
  std::shared_ptr<State> s = state_;

  service.on("negotiateSync", [s](const Call& call) {
    const std::string id = member<std::string>(call.request, "projectId");
    std::lock_guard<std::mutex> lock(s->mu);
    // Indexing creates an empty project for an id seen for the first time, so a new project
    // negotiates with no refs and no known checkpoints.
    const State::Project& project = s->projects[id];
    std::vector<std::string> known;
    for (const std::string& checkpoint : member<std::vector<std::string>>(call.request, "checkpointIds")) {
      if (project.checkpoints.count(checkpoint) > 0) known.push_back(checkpoint);
    }
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) {
                   field(w, "metadataVersion", int64_t{1});
                   field(w, "knownCheckpointIds", known);
                   field(w, "remoteRefs", project.refs);
                 })};
  });

  // With "checkpointIds": which of them the project holds; else every checkpoint it holds.
  service.on("projectStatus", [s](const Call& call) {
    const std::string id = member<std::string>(call.request, "projectId");
    const std::vector<std::string> asked = member<std::vector<std::string>>(call.request, "checkpointIds");
    std::lock_guard<std::mutex> lock(s->mu);
    const State::Project& project = s->projects[id];
    std::vector<store::CloudCheckpoint> present;
    for (const auto& [checkpointID, checkpoint] : project.checkpoints) {
      // An empty "checkpointIds" list counts the same as a missing one and returns every
      // checkpoint.
      if (asked.empty() || std::find(asked.begin(), asked.end(), checkpointID) != asked.end()) present.push_back(checkpoint);
    }
    const pluginCloudProject summary = projectOf(*s->service, id, project);
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) {
                   field(w, "project", summary);
                   field(w, "remoteRefs", project.refs);
                   field(w, "checkpoints", present);
                 })};
  });

  service.on("planSync", [s](const Call& call) {
    const std::string id = member<std::string>(call.request, "projectId");
    std::string session = member<std::string>(call.request, "uploadSessionId");
    std::vector<store::CloudObject> missing;
    pluginCloudProject summary;
    std::vector<store::CloudRef> refs;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      // A session the client names is kept unless it was cancelled. The first new one is "sess-1";
      // if that is cancelled and named again, the next plan gets "sess-2".
      if (session.empty() || s->cancelledSessions.count(session) > 0) session = "sess-" + std::to_string(++s->sessions);
      for (const store::CloudObject& object : member<std::vector<store::CloudObject>>(call.request, "objects")) {
        if (s->stored.count(object.ID) == 0) missing.push_back(object);
      }
      refs = s->projects[id].refs;
      summary = projectOf(*s->service, id, s->projects[id]);
    }
    // Done before planning, since planUploads opens a multipart upload in the storage for each
    // large object it is given. With a and b missing and a finalised, only b is planned. The mutex
    // is already released here, so other actions are not held up by the storage.
    for (const auto& [finalizedID, object] : s->service->finalized()) {
      std::erase_if(missing, [&](const store::CloudObject& o) { return o.ID == finalizedID; });
    }
    const std::vector<pluginCloudUpload> plan = s->service->planUploads(missing);
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) {
                   field(w, "uploadSessionId", session);
                   field(w, "batchedSyncVersion", int64_t{1});
                   field(w, "remoteRefs", refs);
                   field(w, "missingObjects", plan);
                   field(w, "project", summary);
                 })};
  });

  service.on("commitSyncObjects", [s](const Call& call) {
    if (!storeUploaded(*s, member<std::vector<pluginCloudObject>>(call.request, "uploadedObjects"))) {
      return FakeCloudService::failure(409, "The storage did not assemble an object.", "multipart_incomplete");
    }
    return Reply{};
  });
  // Nothing is kept from staging: completeSync records each checkpoint just as its own request
  // describes it.
  service.on("stageCheckpointObjects", [](const Call&) { return Reply{}; });

  service.on("completeSync", [s](const Call& call) {
    // Runs before the lock below because it takes the same mutex. A failure returns here, before
    // any ref or checkpoint of the project has changed.
    if (!storeUploaded(*s, member<std::vector<pluginCloudObject>>(call.request, "uploadedObjects"))) {
      return FakeCloudService::failure(409, "The storage did not assemble an object.", "multipart_incomplete");
    }
    const std::string id = member<std::string>(call.request, "projectId");
    std::lock_guard<std::mutex> lock(s->mu);
    State::Project& project = s->projects[id];
    // The first lineage id sticks; later completions cannot replace it.
    if (project.lineageID.empty()) project.lineageID = member<std::string>(call.request, "lineageId");
    for (const store::CloudCheckpoint& checkpoint : member<std::vector<store::CloudCheckpoint>>(call.request, "checkpoints")) {
      project.checkpoints[checkpoint.ID] = checkpoint;
    }
    // The request's refs go after those held, and normalizeCloudRefs settles the joined list. The
    // heads are not compared with any the client expected.
    std::vector<store::CloudRef> refs = project.refs;
    for (const store::CloudRef& ref : member<std::vector<store::CloudRef>>(call.request, "refs")) refs.push_back(ref);
    project.refs = store::normalizeCloudRefs(refs);
    s->completedSessions.insert(member<std::string>(call.request, "uploadSessionId"));
    // Comes after all updates, so the client sees a failure while the project already holds the
    // new refs and checkpoints.
    if (s->lostCompletions > 0) {
      s->lostCompletions--;
      return FakeCloudService::failure(502, "Bad gateway.");
    }
    const pluginCloudProject summary = projectOf(*s->service, id, project);
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) {
                   field(w, "refs", project.refs);
                   field(w, "project", summary);
                 })};
  });

  service.on("cancelSync", [s](const Call& call) {
    const std::string session = member<std::string>(call.request, "uploadSessionId");
    std::lock_guard<std::mutex> lock(s->mu);
    // A completed session is marked cancelled as well: the reply still says "completed", but a
    // later plan that names it starts a new session.
    s->cancelledSessions.insert(session);
    const bool completed = s->completedSessions.count(session) > 0;
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) {
                   field(w, "sessionStatus", completed ? "completed" : "cancelled");
                 })};
  });
}

std::vector<store::CloudRef> FakeUploadActions::refs(const std::string& projectID) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Uses find, so asking about an unknown project gives an empty list without creating the
  // project.
  auto it = state_->projects.find(projectID);
  return it == state_->projects.end() ? std::vector<store::CloudRef>{} : it->second.refs;
}

std::set<std::string> FakeUploadActions::checkpoints(const std::string& projectID) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::set<std::string> out;
  if (auto it = state_->projects.find(projectID); it != state_->projects.end()) {
    for (const auto& [id, checkpoint] : it->second.checkpoints) out.insert(id);
  }
  return out;
}

std::set<std::string> FakeUploadActions::storedObjects() const {
  std::set<std::string> out;
  {
    // The lock covers only the copy and is released before the service is asked for its finalised
    // objects.
    std::lock_guard<std::mutex> lock(state_->mu);
    out = state_->stored;
  }
  for (const auto& [id, object] : state_->service->finalized()) out.insert(id);
  return out;
}

void FakeUploadActions::loseCompletionReplies(int count) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Sets the count and does not add to it: 2 and then 1 loses one reply, and 0 ends the losses.
  state_->lostCompletions = count;
}

}  // namespace tamsel
