// Test-only: the upload half of the web service's cloud actions, answered in process in front of
// a real S3-compatible server: negotiation-free planning with presigned single and multipart
// uploads (reusing a multipart upload the request says is under way), finalization, batch
// commits, checkpoint staging, completion (moving the refs it names, each only from the head its
// "expectedRefs" give, the others kept; its reply can be lost after it took effect), cancel
// and the project's status (refs and the checkpoints completed). Each project (the request's
// "projectId") keeps its own refs, checkpoints and lineage; the stored objects are the
// storage's, shared. Every action is logged.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/fake_object_storage.h"
#include "tools/fake_cloud_service/cloud_test_actions.h"

namespace tamsel {

class FakeSyncService {
 public:
  explicit FakeSyncService(testing_support::FakeObjectStorage& storage) : storage_(storage) {}

  // Answers the process's cloud actions while it lives.
  FunctionCloudActions::Answer answer() {
    return [this](const store::Context& ctx, const base::json::Value& request, base::json::Value& reply) {
      return handle(ctx, request, reply);
    };
  }
  // Runs before an action is answered (with the request); it may block until released.
  std::function<void(const store::Context&, const std::string& action)> beforeAction;
  int64_t batchedSyncVersion = 1;
  // Objects of twice this size or more go up in parts of this size (the storage's least is 5 MiB).
  int64_t partSize = 5242880;

  std::vector<std::string> actions() {
    std::lock_guard<std::mutex> lock(mu_);
    return actions_;
  }
  std::vector<base::json::Value> requestsOf(const std::string& action) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<base::json::Value> out;
    for (const auto& r : requests_) {
      if (r["action"] == action) out.push_back(r);
    }
    return out;
  }
  std::set<std::string> storedObjects() {
    std::lock_guard<std::mutex> lock(mu_);
    return stored_;
  }
  // The refs the project holds now, as "completeSync" left them.
  base::json::Value refs(const std::string& projectID) {
    std::lock_guard<std::mutex> lock(mu_);
    return projects_[projectID].refs;
  }
  // Checkpoint ids the completions of the project made known.
  std::set<std::string> knownCheckpoints(const std::string& projectID) {
    std::lock_guard<std::mutex> lock(mu_);
    return projects_[projectID].completedCheckpoints;
  }
  // The next completions take effect, but their replies are lost (the action fails).
  void loseCompletionReplies(int count) {
    std::lock_guard<std::mutex> lock(mu_);
    lostCompletions_ = count;
  }

 private:
  // What one cloud project holds.
  struct project {
    base::json::Value refs = base::json::Value::array();
    std::set<std::string> completedCheckpoints;
    std::map<std::string, base::json::Value> checkpointRecords;
    std::string lineage;
  };

  std::string keyOf(const std::string& id) { return "objects/" + id.substr(id.find(':') + 1); }

  base::json::Value uploadFor(const base::json::Value& object, const base::json::Value& multipartUploads) {
    const std::string id = object["id"];
    const int64_t size = object["size"];
    pluginCloudUpload upload;
    upload.ID = id;
    upload.Kind = object["kind"];
    upload.Size = size;
    upload.StorageKey = keyOf(id);
    if (size < 2 * partSize) {
      upload.UploadURL = storage_.putURL(upload.StorageKey);
    } else {
      std::string uploadID;
      for (const auto& state : multipartUploads) {
        if (state["objectId"] == id) uploadID = state["uploadId"];
      }
      if (uploadID.empty()) uploadID = storage_.createMultipartUpload(upload.StorageKey).value_or("");
      upload.UploadType = "multipart";
      upload.Multipart = pluginCloudMultipartUpload{uploadID, partSize, {}};
      for (int64_t n = 1; (n - 1) * partSize < size; n++) {
        upload.Multipart->Parts.push_back({n, 0, storage_.partURL(upload.StorageKey, uploadID, n), ""});
      }
    }
    return *base::json::parse(*base::json::marshal(upload));
  }

  // Multipart objects are assembled when the client reports them.
  void store(const base::json::Value& uploaded) {
    for (const auto& object : uploaded) {
      const std::string id = object["id"];
      if (object.contains("uploadType") && object["uploadType"] == "multipart") {
        std::vector<std::pair<int64_t, std::string>> parts;
        for (const auto& part : object["parts"]) parts.emplace_back(part["partNumber"].get<int64_t>(), part["etag"].get<std::string>());
        if (!storage_.completeMultipartUpload(keyOf(id), object["uploadId"], parts)) continue;
      }
      stored_.insert(id);
    }
  }

  static std::string headOf(const base::json::Value& refs, const std::string& name) {
    if (!refs.is_array()) return "";
    for (const auto& ref : refs) {
      if (ref.is_object() && ref.value("name", "") == name) return ref.value("headId", "");
    }
    return "";
  }

  static bool movesFromExpectedHeads(const project& held, const base::json::Value& request) {
    const base::json::Value none = base::json::Value::array();
    const base::json::Value& expected = request.contains("expectedRefs") ? request["expectedRefs"] : none;
    for (const auto& ref : request.contains("refs") ? request["refs"] : none) {
      const std::string name = ref.value("name", "");
      if (headOf(held.refs, name) != headOf(expected, name)) return false;
    }
    return true;
  }

  base::Error handle(const store::Context& ctx, const base::json::Value& request, base::json::Value& reply) {
    const std::string action = request["action"];
    {
      std::lock_guard<std::mutex> lock(mu_);
      actions_.push_back(action);
      requests_.push_back(request);
    }
    if (beforeAction) beforeAction(ctx, action);
    if (base::Error err = ctx.err()) return err;
    std::lock_guard<std::mutex> lock(mu_);
    project& held = projects_[request.value("projectId", "")];
    base::json::Value out = base::json::Value::object();
    out["ok"] = true;
    if (action == "negotiateSync") {
      out["metadataVersion"] = 1;
      out["knownCheckpointIds"] = base::json::Value::array();
      for (const auto& id : request["checkpointIds"]) {
        if (held.completedCheckpoints.count(id)) out["knownCheckpointIds"].push_back(id);
      }
      out["remoteRefs"] = held.refs;
    } else if (action == "planSync") {
      std::string session = request["uploadSessionId"];
      if (session.empty() || cancelled_.count(session)) session = "sess-" + std::to_string(++sessions_);
      out["uploadSessionId"] = session;
      out["batchedSyncVersion"] = batchedSyncVersion;
      out["remoteRefs"] = held.refs;
      out["missingObjects"] = base::json::Value::array();
      for (const auto& object : request["objects"]) {
        if (!stored_.count(object["id"])) out["missingObjects"].push_back(uploadFor(object, request["multipartUploads"]));
      }
      out["project"] = {{"id", request["projectId"]}, {"ownerUsername", "ada"}, {"slug", "song"}, {"name", "Song"}, {"visibility", "private"}};
    } else if (action == "finalizeUploadedObjects" || action == "commitSyncObjects") {
      store(request["uploadedObjects"]);
    } else if (action == "stageCheckpointObjects") {
      // Kept for the completion, which names a staged checkpoint by its count of objects alone.
      std::set<std::string>& ids = staged_[request.value("uploadSessionId", "")][request.value("checkpointId", "")];
      for (const auto& id : request["objectIds"]) ids.insert(id.get<std::string>());
    } else if (action == "projectStatus") {
      // With "checkpointIds": those of them the project holds; else every one.
      const bool asked = request.contains("checkpointIds");
      out["checkpoints"] = base::json::Value::array();
      for (const auto& [id, checkpoint] : held.checkpointRecords) {
        bool wanted = !asked;
        for (const auto& askedID : asked ? request["checkpointIds"] : base::json::Value::array()) wanted = wanted || askedID == id;
        if (wanted) out["checkpoints"].push_back(checkpoint);
      }
      out["remoteRefs"] = held.refs;
      out["project"] = {{"id", request["projectId"]}, {"ownerUsername", "ada"}, {"slug", "song"}, {"name", "Song"},
                        {"visibility", "private"}, {"lineageId", held.lineage}, {"refs", held.refs}};
    } else if (action == "completeSync") {
      // The refs move only from the heads the client planned against: a ref another computer
      // moved since is a conflict, as the service answers it. Refs the request does not name
      // are not compared and stay as they are.
      if (!movesFromExpectedHeads(held, request)) {
        return accountHTTPError({409, "The cloud project changed while you were uploading.", "cloud_history_changed", ""});
      }
      // A checkpoint sent without its ids takes those its session staged, all of them or none.
      base::json::Value checkpoints = request["checkpoints"];
      std::map<std::string, std::set<std::string>>& staged = staged_[request.value("uploadSessionId", "")];
      for (auto& checkpoint : checkpoints) {
        if (checkpoint.contains("objectIds") || !checkpoint.contains("objectCount")) continue;
        const std::set<std::string>& ids = staged[checkpoint["id"].get<std::string>()];
        if (static_cast<int64_t>(ids.size()) != checkpoint["objectCount"].get<int64_t>()) {
          return accountHTTPError({409, "Not every object of this snapshot was staged.", "staging_incomplete", ""});
        }
        checkpoint["objectIds"] = std::vector<std::string>(ids.begin(), ids.end());
        checkpoint.erase("objectCount");
      }
      store(request["uploadedObjects"]);
      completed_.insert(request["uploadSessionId"].get<std::string>());
      for (const auto& checkpoint : checkpoints) {
        held.completedCheckpoints.insert(checkpoint["id"].get<std::string>());
        held.checkpointRecords[checkpoint["id"].get<std::string>()] = checkpoint;
      }
      if (held.lineage.empty() && request.contains("lineageId")) held.lineage = request["lineageId"];
      // Refs of the request replace those of the same name; the project's other refs stay.
      std::map<std::string, base::json::Value> byName;
      for (const auto& ref : held.refs) byName[ref["name"].get<std::string>()] = ref;
      for (const auto& ref : request["refs"]) byName[ref["name"].get<std::string>()] = ref;
      held.refs = base::json::Value::array();
      for (const auto& [name, ref] : byName) held.refs.push_back(ref);
      out["refs"] = held.refs;
      if (lostCompletions_ > 0) {
        lostCompletions_--;
        return base::Error::New("the completion reply was lost");
      }
    } else if (action == "cancelSync") {
      const std::string session = request["uploadSessionId"];
      cancelled_.insert(session);
      out["sessionStatus"] = completed_.count(session) ? "completed" : "cancelled";
    }
    reply = out;
    return {};
  }

  testing_support::FakeObjectStorage& storage_;
  std::mutex mu_;
  std::vector<std::string> actions_;
  std::vector<base::json::Value> requests_;
  std::set<std::string> stored_;
  std::set<std::string> completed_;
  std::set<std::string> cancelled_;
  std::map<std::string, project> projects_;  // by "projectId"
  // Object ids staged for a checkpoint: by upload session, then checkpoint.
  std::map<std::string, std::map<std::string, std::set<std::string>>> staged_;
  int lostCompletions_ = 0;
  int sessions_ = 0;
};

}  // namespace tamsel
