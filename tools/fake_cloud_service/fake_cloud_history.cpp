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

struct FakeCloudHistory::State {
  std::mutex mu;
  Options options;
  pluginCloudProject project;
  std::vector<store::CloudRef> refs;
  std::map<std::string, store::CloudCheckpoint> checkpoints;
  std::map<std::string, store::CloudObject> objects;  // id, kind, size of every stored object
  std::deque<std::string> cursorScript;
};

namespace {

template <class T>
std::vector<T> listOf(const base::json::Value& request, const char* key) {
  std::vector<T> out;
  if (request.is_object() && request.contains(key) && !request[key].is_null()) base::json::readField(request, key, out);
  return out;
}

std::string textOf(const base::json::Value& request, const char* key) {
  std::string out;
  if (request.is_object() && request.contains(key) && request[key].is_string()) out = request[key].get<std::string>();
  return out;
}

base::Error uploadMultipart(FakeCloudService& service, const store::CloudObject& object, const pluginCloudUpload& plan) {
  const int fd = open(object.LocalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open", object.LocalPath);
  pluginCloudObject done{object.ID, object.Kind, object.Size, plan.StorageKey, "", "multipart", plan.Multipart->UploadID, {}};
  for (const pluginCloudMultipartPart& part : plan.Multipart->Parts) {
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
  if (!service.completeMultipart(done)) return base::Error::New("the storage did not assemble " + object.ID);
  return {};
}

}  // namespace

FakeCloudHistory::FakeCloudHistory(FakeCloudService& service, pluginCloudProject project)
    : FakeCloudHistory(service, std::move(project), Options{}) {}

FakeCloudHistory::FakeCloudHistory(FakeCloudService& service, pluginCloudProject project, Options options)
    : service_(service), state_(std::make_shared<State>()) {
  state_->options = options;
  state_->project = std::move(project);
  std::weak_ptr<State> weak = state_;
  FakeCloudService* fake = &service;

  // Plans of the stored objects among the ids, in order; unknown ids are left out.
  auto plansOf = [fake](State& s, const std::vector<std::string>& ids) {
    std::vector<store::CloudObject> wanted;
    for (const std::string& id : ids) {
      if (auto it = s.objects.find(id); it != s.objects.end()) wanted.push_back(it->second);
    }
    return fake->planDownloads(wanted);
  };

  // A pull's plan and the project's status answer alike: the project with its refs, the history
  // left to "listCheckpointAncestry". Asked about given checkpoints ("checkpointIds"), the
  // status names those it holds, as a service of the paged history does, without listing them.
  auto projectWithRefs = [weak](const FakeCloudService::Call& call) {
    auto s = weak.lock();
    if (!s) return FakeCloudService::failure(404, "Cloud project not found.", "project_not_found");
    std::lock_guard<std::mutex> lock(s->mu);
    pluginCloudProject project = s->project;
    project.Refs = s->refs;
    const bool asked = call.request.is_object() && call.request.contains("checkpointIds");
    std::vector<std::string> present;
    for (const std::string& id : listOf<std::string>(call.request, "checkpointIds")) {
      if (s->checkpoints.count(id) != 0) present.push_back(id);
    }
    return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) {
                                    field(w, "project", project);
                                    field(w, "remoteRefs", s->refs);
                                    field(w, "historyProtocolVersion", int64_t{1});
                                    if (asked) field(w, "presentCheckpointIds", present);
                                  }));
  };
  service.on("planPull", projectWithRefs);
  service.on("projectStatus", projectWithRefs);

  service.on("listCheckpointAncestry", [weak, plansOf](const FakeCloudService::Call& call) {
    auto s = weak.lock();
    if (!s) return FakeCloudService::failure(404, "Cloud project not found.", "project_not_found");
    std::lock_guard<std::mutex> lock(s->mu);
    const std::vector<std::string> starts = listOf<std::string>(call.request, "startIds");
    const std::vector<std::string> stopList = listOf<std::string>(call.request, "stopIds");
    const std::set<std::string> stops(stopList.begin(), stopList.end());
    int64_t limit = static_cast<int64_t>(s->options.ancestryPageLimit);
    if (call.request.contains("limit") && call.request["limit"].is_number_integer()) {
      limit = std::min<int64_t>(limit, call.request["limit"].get<int64_t>());
    }
    std::vector<store::CloudCheckpoint> found;
    std::vector<std::string> missing;
    std::vector<std::string> frontier;
    std::deque<std::string> queue(starts.begin(), starts.end());
    std::set<std::string> seen;
    while (!queue.empty()) {
      const std::string id = queue.front();
      queue.pop_front();
      if (id.empty() || stops.count(id) || !seen.insert(id).second) continue;
      auto it = s->checkpoints.find(id);
      if (it == s->checkpoints.end()) {
        missing.push_back(id);
        continue;
      }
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
      commitPlans = plansOf(*s, ids);
    }
    return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) {
                                    field(w, "checkpoints", found);
                                    field(w, "frontier", frontier);
                                    field(w, "missingIds", missing);
                                    if (!commitPlans.empty()) field(w, "commitDownloads", commitPlans);
                                  }));
  });

  service.on("planObjectDownloads", [weak, plansOf](const FakeCloudService::Call& call) {
    auto s = weak.lock();
    if (!s) return FakeCloudService::failure(404, "Cloud project not found.", "project_not_found");
    std::lock_guard<std::mutex> lock(s->mu);
    std::vector<pluginCloudUpload> plans = plansOf(*s, listOf<std::string>(call.request, "objectIds"));
    return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) { field(w, "downloadObjects", plans); }));
  });

  service.on("planDownloadObjects", [weak, plansOf](const FakeCloudService::Call& call) {
    auto s = weak.lock();
    if (!s) return FakeCloudService::failure(404, "Cloud project not found.", "project_not_found");
    std::lock_guard<std::mutex> lock(s->mu);
    const bool media = call.request.contains("includeMedia") && call.request["includeMedia"] == true;
    std::vector<std::string> ids;
    std::set<std::string> added;
    for (const std::string& checkpointID : listOf<std::string>(call.request, "checkpointIds")) {
      auto checkpoint = s->checkpoints.find(checkpointID);
      if (checkpoint == s->checkpoints.end()) continue;
      if (added.insert(checkpointID).second) ids.push_back(checkpointID);
      for (const std::string& id : checkpoint->second.ObjectIDs) {
        auto object = s->objects.find(id);
        if (object == s->objects.end() || (!media && object->second.Kind == "blob")) continue;
        if (added.insert(id).second) ids.push_back(id);
      }
    }
    size_t page = 0;
    const std::string cursor = textOf(call.request, "cursor");
    if (cursor.rfind("page-", 0) == 0) page = std::stoul(cursor.substr(5));
    const size_t size = s->options.downloadPageSize == 0 ? ids.size() + 1 : s->options.downloadPageSize;
    const size_t begin = std::min(ids.size(), page * size);
    const size_t end = std::min(ids.size(), begin + size);
    std::vector<std::string> slice(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
    std::string next = end < ids.size() ? "page-" + std::to_string(page + 1) : std::string();
    if (!s->cursorScript.empty()) {
      next = s->cursorScript.front();
      s->cursorScript.pop_front();
    }
    std::vector<pluginCloudUpload> plans = plansOf(*s, slice);
    return FakeCloudService::json(200, cloudReplyJSON([&](base::json::Writer& w) {
                                    field(w, "downloadObjects", plans);
                                    if (!next.empty()) field(w, "nextCursor", next);
                                  }));
  });
}

FakeCloudHistory::~FakeCloudHistory() = default;

base::Error FakeCloudHistory::publish(const std::string& projectRoot, bool upload) {
  if (base::Error err = store::Init(projectRoot)) return err;
  base::Result<store::CloudSnapshot> snapshot = store::BuildCloudSnapshotSince(store::Context{}, projectRoot, {});
  if (!snapshot.ok()) return snapshot.error();
  std::vector<store::CloudObject> missing;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    for (const store::CloudObject& object : snapshot->Objects) {
      if (!state_->objects.count(object.ID)) missing.push_back(object);
    }
  }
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
  for (const store::CloudObject& object : missing) {
    state_->objects[object.ID] = store::CloudObject{object.ID, object.Kind, object.Size, "", ""};
  }
  for (const store::CloudCheckpoint& checkpoint : snapshot->Checkpoints) state_->checkpoints[checkpoint.ID] = checkpoint;
  state_->refs = snapshot->Refs;
  state_->project.LineageID = snapshot->LineageID;
  return {};
}

void FakeCloudHistory::setRefs(std::vector<store::CloudRef> refs) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->refs = std::move(refs);
}

std::vector<store::CloudRef> FakeCloudHistory::refs() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->refs;
}

void FakeCloudHistory::scriptDownloadCursors(std::vector<std::string> cursors) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->cursorScript.assign(cursors.begin(), cursors.end());
}

// What a client's own sync sent: the sync actions store the bytes, this keeps the records a
// pull asks for afterwards.
void FakeCloudHistory::recordSync(const FakeCloudService::Call& call) {
  const base::json::Value& request = call.request;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (call.action == "planSync") {
    // Kind and size of every object a plan names; the storage holds the bytes once uploaded.
    std::vector<store::CloudObject> objects;
    if (request.contains("objects") && !base::json::readField(request, "objects", objects)) {
      for (store::CloudObject& object : objects) {
        object.LocalPath.clear();
        state_->objects[object.ID] = object;
      }
    }
    return;
  }
  if (call.action != "completeSync") return;
  std::vector<store::CloudCheckpoint> checkpoints;
  if (request.contains("checkpoints") && !base::json::readField(request, "checkpoints", checkpoints)) {
    for (const store::CloudCheckpoint& checkpoint : checkpoints) state_->checkpoints[checkpoint.ID] = checkpoint;
  }
  // A completion moves the refs it names; the project's other refs (another computer's ideas) stay.
  std::vector<store::CloudRef> refs;
  if (request.contains("refs") && !base::json::readField(request, "refs", refs)) {
    for (const store::CloudRef& ref : refs) {
      auto same = std::find_if(state_->refs.begin(), state_->refs.end(),
                               [&](const store::CloudRef& held) { return held.Name == ref.Name; });
      if (same == state_->refs.end()) {
        state_->refs.push_back(ref);
      } else {
        *same = ref;
      }
    }
  }
  if (request.contains("lineageId") && request["lineageId"].is_string()) {
    state_->project.LineageID = request["lineageId"].get<std::string>();
  }
}

}  // namespace tamsel
