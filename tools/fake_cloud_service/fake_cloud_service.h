// A loopback stand-in for the web service's cloud, for tests and for a person to try the cloud
// from a terminal: it answers the plug-in API's cloud actions ("/api/plugin/cloud"), its tokens
// ("/api/plugin/token": renewal, and the code of a browser sign-in), account status
// ("/api/plugin/status") and sign-out ("/api/plugin/signout"), the browser sign-in page
// ("/plugin/connect", which signs in at once and sends the browser back to the helper) and
// published releases ("/releases/"), over https with the test process's own certificate
// authority (or plain http), and keeps a log of every action.
//
// Object bytes never pass through it: it plans transfers with SigV4 presigned addresses for an
// S3-compatible server on loopback (s3rver), and creates and completes multipart uploads through
// that server's own API. Replies come from a handler per action (built-in ones for projects,
// plans and finalisation, or a test's own) or from a queue of scripted replies that go first.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/json_reader.h"
#include "internal/store/objects/object_cache.h"
#include "internal/testing/fake_object_storage.h"

namespace tamsel {

class FakeSyncService;

class FakeCloudService {
 public:
  struct Options {
    bool https = true;
    // "127.0.0.1:<port>" of the S3-compatible server; empty: actions that plan transfers fail.
    std::string storageAddress;
    // Where clients send object bytes (a fault proxy in front of the storage); empty: the storage.
    std::string storageClientOrigin;
    std::string bucket = "pelmo";
    std::string listen = "127.0.0.1:0";
    // Objects from this size on are planned as multipart uploads in parts of this size.
    int64_t partSize = int64_t{8} << 20;
    // Lifetime of presigned addresses (seconds).
    int64_t urlExpirySeconds = 900;
    // Lifetime of issued access tokens (seconds).
    int64_t tokenLifetimeSeconds = 3600;
    // When set, every cloud action's request body is appended to this file, one line each.
    std::string logFile;
  };

  // One action as received.
  struct Call {
    std::string action;
    std::string token;  // the bearer token sent
    std::string body;   // the whole request object
    base::json::Value request;
  };
  // A reply: status and JSON body.
  struct Reply {
    int status = 200;
    std::string body = R"({"ok":true})";
  };
  using Handler = std::function<Reply(const Call& call)>;

  explicit FakeCloudService(Options options);
  ~FakeCloudService();
  FakeCloudService(const FakeCloudService&) = delete;
  FakeCloudService& operator=(const FakeCloudService&) = delete;

  // "https://127.0.0.1:<port>" (the service origin clients use: PELMO_APP_URL).
  std::string origin() const;

  // Replaces the handler of an action (adding actions: on("planSync", ...)).
  void on(const std::string& action, Handler handler);
  // Replies given to the next calls of the action, in order, before its handler is asked.
  void script(const std::string& action, std::vector<Reply> replies);

  // The log of every cloud action so far (also those answered 401).
  std::vector<Call> calls() const;
  int count(const std::string& action) const;

  // Tokens: a credential the service accepts now (access and refresh token, expiry in ms).
  accountCredential issueCredential();
  // Every access token issued so far is refused with 401 from now on (renewal still works).
  void revokeAccessTokens();
  // Renewal refused (the refresh token is rejected) from now on, or accepted again.
  void rejectRenewals(bool reject);
  int renewals() const;
  // Each renewal waits this long before it answers (a hung service), or until the service stops.
  void delayRenewals(std::chrono::milliseconds delay);

  // ---- plans, for built-in handlers and for handlers of tests ----
  // The storage key of an object.
  static std::string storageKey(const std::string& objectID);
  // A presigned plan of each object: a single PUT below the part size, else a multipart upload
  // (created in the storage) with one presigned PUT per part.
  std::vector<pluginCloudUpload> planUploads(const std::vector<store::CloudObject>& objects);
  // A presigned GET of each object.
  std::vector<pluginCloudUpload> planDownloads(const std::vector<store::CloudObject>& objects);
  // The objects reported by "finalizeUploadedObjects" so far, by id.
  std::map<std::string, pluginCloudObject> finalized() const;
  // Completes a reported multipart upload in the storage; true when assembled.
  bool completeMultipart(const pluginCloudObject& object);

  // A signed release of the plug-in, published under "/releases/": an archive of a bundle that
  // holds "Pelmo.vst3/Contents/Resources/version.txt", and its manifest "latest.json", signed
  // with a key pair made here.
  struct Release {
    std::string manifestURL;
    std::string publicKey;  // base64 of the Ed25519 public key
  };
  Release publishRelease(const std::string& version);
  // Sign-outs received.
  int signOuts() const;

  // Answers the upload half of sync (negotiation, plans that resume a session's multipart
  // uploads, finalisation, commits, staging, completion, cancel) with the in-process sync fake's
  // rules, which it returns (none without a storage). afterAction, when given, sees every sync
  // action answered without a failure.
  std::shared_ptr<FakeSyncService> serveSyncActions(std::function<void(const Call&)> afterAction = {});

  // Projects known to the built-in "listProjects", "createProject" and "getProject".
  void addProject(const pluginCloudProject& project);
  std::vector<pluginCloudProject> projects() const;

  static Reply json(int status, const std::string& body) { return Reply{status, body}; }
  static Reply failure(int status, const std::string& message, const std::string& errorCode = "");

  struct State;

 private:
  testing_support::FakeObjectStorage* objectStorage() const;
  const Options& options() const;

  std::shared_ptr<State> state_;
};

// The JSON text of a reply object: "ok" true and the members written by fill.
std::string cloudReplyJSON(const std::function<void(base::json::Writer&)>& fill);

}  // namespace tamsel
