/*
 * Runs a local HTTP server that plays the cloud account and project service for a client under
 * test. Requests arrive in State::handle, which deals with sign-in, tokens and release files
 * itself and passes project actions to a scripted reply or a registered handler. Object bytes take
 * another path: the planning methods hand out presigned URLs, and the client talks to the object
 * storage directly. State's mutex guards what changes while serving, and handlers run without it
 * because they call public methods that lock it. The destructor must wake delayed renewals before
 * it stops the server and joins its thread.
 */
#include "tools/fake_cloud_service/fake_cloud_service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <stdexcept>

#include "cmd/tamsel/account/secrets.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/helper/http/http_server.h"
#include "cmd/tamsel/helper/http/listener.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/json_writer.h"
#include "internal/base/sha256.h"
#include "internal/testing/release_package.h"
#include "internal/testing/test_certificates.h"
#include "internal/testing/tls_relay.h"

namespace tamsel {

// Everything behind the public class, shared between the test's thread and the server. The mutex
// is not recursive, so code that holds it must not call the public methods that lock it.
struct FakeCloudService::State {
  // Filled before the server starts and left alone afterwards, so it is read without the lock.
  Options options;
  // Null when no storage address was configured; plans then come back empty and completeMultipart
  // returns false.
  std::unique_ptr<testing_support::FakeObjectStorage> storage;
  mutable std::mutex mu;
  // One handler per action name; the last registration wins.
  std::map<std::string, Handler> handlers;
  // Replies by action, used up in order, one per call, ahead of the handler.
  std::map<std::string, std::deque<Reply>> scripted;
  // Includes calls turned away for a bad token, since recording comes before that check.
  std::vector<Call> calls;
  // Membership alone decides. The lifetime told to the client is not enforced here: a token stays
  // accepted until it is signed out or all are revoked.
  std::set<std::string> validTokens;
  // Renewals, sign-outs and revokeAccessTokens leave these in place.
  std::set<std::string> refreshTokens;
  bool rejectRenewals = false;
  // Counts refused renewals as well as granted ones.
  int renewals = 0;
  std::chrono::milliseconds renewalDelay{0};
  // Wakes delayed renewals when the service stops, so a long delay never holds up its end.
  std::condition_variable renewalWake;
  bool stopping = false;
  // One counter serves access tokens, refresh tokens and sign-in codes, so no number is used
  // twice. A first browser sign-in gives code-1, then refresh-2 and access-3.
  int64_t nextToken = 1;
  std::vector<pluginCloudProject> projects;
  std::map<std::string, pluginCloudObject> finalized;
  std::map<std::string, std::string> signInCodes;  // code -> the PKCE challenge it was issued for
  std::map<std::string, std::string> releaseFiles;  // path -> bytes
  int signOuts = 0;
  std::unique_ptr<HelperServer> server;
  std::thread thread;
  // Set only for HTTPS: the test CA is trusted while this object exists.
  std::optional<ScopedTrustLoopbackCAForTests> trust;
  std::unique_ptr<testing_support::TlsRelay> relay;
  std::string address;

  void handle(HelperRequest& request, HelperReply& reply);
  // The browser sign-in, sign-out and published files; false for other requests.
  bool handleAccountAndReleases(HelperRequest& request, HelperReply& reply);
  // Access and refresh tokens for the account "producer", as the token endpoint answers them.
  Reply issueTokens(const std::string& refresh, bool withAccount);
  void answer(HelperReply& reply, const Reply& r) {
    reply.setHeader("Content-Type", "application/json");
    reply.writeStatus(r.status);
    reply.write(r.body);
  }
};

namespace {

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The prefix must match exactly. Another scheme or no header gives an empty string, which is not
// among the valid tokens, as those begin with "access-".
std::string bearerOf(const HelperRequest& request) {
  std::string value = request.header("Authorization").value_or("");
  constexpr std::string_view prefix = "Bearer ";
  return value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : "";
}

// Read errors are dropped, so a request with a bad field goes on with what the list holds; a body
// that is not an object gives an empty list.
template <class T>
std::vector<T> listField(const base::json::Value& request, const char* key) {
  std::vector<T> out;
  if (request.is_object()) base::json::readField(request, key, out);
  return out;
}

std::string stringField(const base::json::Value& request, const char* key) {
  std::string out;
  if (request.is_object()) base::json::readField(request, key, out);
  return out;
}

}  // namespace

// Wraps the reply in an object that starts with ok: true. The callback adds its fields to the
// object already open and must not close it; with no callback the reply is just the ok field.
std::string cloudReplyJSON(const std::function<void(base::json::Writer&)>& fill) {
  base::json::Writer w;
  w.beginObject();
  base::json::field(w, "ok", true);
  if (fill) fill(w);
  w.endObject();
  return w.take();
}

FakeCloudService::Reply FakeCloudService::failure(int status, const std::string& message,
                                                  const std::string& errorCode) {
  base::json::Writer w;
  w.beginObject();
  base::json::field(w, "ok", false);
  base::json::field(w, "message", message);
  base::json::fieldIfSet(w, "errorCode", errorCode);
  w.endObject();
  return Reply{status, w.take()};
}

// Must be called with mu held, as it changes the counter and both token sets. The refresh token is
// chosen by the caller: a sign-in passes a new one, a renewal passes back the one it received, so
// refresh tokens do not rotate.
FakeCloudService::Reply FakeCloudService::State::issueTokens(const std::string& refresh, bool withAccount) {
  const std::string access = "access-" + std::to_string(nextToken++);
  validTokens.insert(access);
  refreshTokens.insert(refresh);
  const int64_t lifetime = options.tokenLifetimeSeconds;
  return Reply{200, cloudReplyJSON([&](base::json::Writer& w) {
                 base::json::field(w, "state", "connected");
                 base::json::field(w, "accessToken", access);
                 base::json::field(w, "refreshToken", refresh);
                 base::json::field(w, "expiresIn", lifetime);
                 // In seconds: 30 days are 2,592,000.
                 base::json::field(w, "refreshExpiresIn", int64_t{30} * 24 * 3600);
                 if (!withAccount) return;
                 w.key("account");
                 w.beginObject();
                 base::json::field(w, "username", "producer");
                 w.endObject();
               })};
}

// Returning true means a reply has been written. On false nothing has been written, and handle()
// goes on with the same request.
bool FakeCloudService::State::handleAccountAndReleases(HelperRequest& request, HelperReply& reply) {
  if (request.path == "/plugin/connect" && request.method == "GET") {
    // A producer who signs in at once: the browser goes straight back to the helper's callback
    // with a code bound to the sign-in's PKCE challenge. Only a loopback callback is followed.
    const std::string callback = request.queryValue("callback_url");
    const std::string state = request.queryValue("state");
    const std::string challenge = request.queryValue("code_challenge");
    if (callback.rfind("http://127.0.0.1:", 0) != 0 || state.empty() || challenge.empty()) {
      answer(reply, failure(400, "bad sign-in request"));
      return true;
    }
    std::string code;
    {
      // Held only while the code is made and stored; the redirect is written without it.
      std::lock_guard<std::mutex> lock(mu);
      code = "code-" + std::to_string(nextToken++);
      signInCodes[code] = challenge;
    }
    // A callback that already has a query is extended with "&", one without gets "?". The state
    // goes back unchanged so the client can match the answer to its request.
    reply.setHeader("Location", callback + (callback.find('?') == std::string::npos ? "?" : "&") +
                                    formEncode({{"code", code}, {"state", state}}));
    reply.writeStatus(302);
    return true;
  }
  if (request.path == "/api/plugin/signout" && request.method == "POST") {
    std::lock_guard<std::mutex> lock(mu);
    ++signOuts;
    // Only the access token presented is dropped. An unknown or missing one changes nothing, and
    // the reply is still 200.
    validTokens.erase(bearerOf(request));
    answer(reply, Reply{200, R"({"ok":true,"state":"signed_out"})"});
    return true;
  }
  if (request.path == "/api/plugin/token" && request.method == "POST") {
    std::string code, verifier;
    // A body that does not parse takes the else branch too and ends up in the renewal code, where
    // its empty refresh token is refused.
    if (auto parsed = base::json::parse(request.body); parsed.ok() && stringField(*parsed, "grantType") == "authorization_code") {
      code = stringField(*parsed, "code");
      verifier = stringField(*parsed, "codeVerifier");
    } else {
      return false;  // a renewal
    }
    std::lock_guard<std::mutex> lock(mu);
    auto issued = signInCodes.find(code);
    // The code alone is not enough: the verifier must hash to the challenge stored when the code
    // was issued. A wrong verifier leaves the code in place, so the right one can still redeem it.
    if (issued == signInCodes.end() || issued->second != pkceChallenge(verifier)) {
      answer(reply, failure(400, "The sign-in code is not valid.", "invalid_grant"));
      return true;
    }
    // A code works once; sending it again gets invalid_grant.
    signInCodes.erase(issued);
    answer(reply, issueTokens("refresh-" + std::to_string(nextToken++), true));
    return true;
  }
  if (request.path.rfind("/releases/", 0) == 0 && request.method == "GET") {
    std::lock_guard<std::mutex> lock(mu);
    auto file = releaseFiles.find(request.path);
    // An unknown file is left to handle(), which ends in its general 404.
    if (file == releaseFiles.end()) return false;
    reply.setHeader("Content-Type", "application/octet-stream");
    reply.writeStatus(200);
    reply.write(file->second);
    return true;
  }
  return false;
}

// Tries the account and release paths first, then renewal, status and the project actions. A
// project action passes through fixed steps: record the call, check the token, then choose a
// scripted reply or a handler.
void FakeCloudService::State::handle(HelperRequest& request, HelperReply& reply) {
  if (handleAccountAndReleases(request, reply)) return;
  if (request.path == "/api/plugin/token" && request.method == "POST") {
    std::string refresh;
    if (auto parsed = base::json::parse(request.body); parsed.ok()) refresh = stringField(*parsed, "refreshToken");
    std::unique_lock<std::mutex> lock(mu);
    // The wait gives up mu, so other requests are served during the delay. It ends early when the
    // service stops, and with a zero delay it returns at once.
    renewalWake.wait_for(lock, renewalDelay, [this] { return stopping; });
    ++renewals;
    // Tested after the wait, so a call to rejectRenewals() during the delay already affects this
    // renewal.
    if (rejectRenewals || refreshTokens.count(refresh) == 0) {
      base::json::Writer w;
      w.beginObject();
      base::json::field(w, "ok", false);
      base::json::field(w, "state", "auth_expired");
      base::json::field(w, "message", "Refresh token expired.");
      base::json::field(w, "errorCode", "auth_expired");
      w.endObject();
      answer(reply, Reply{401, w.take()});
      return;
    }
    answer(reply, issueTokens(refresh, false));
    return;
  }
  if (request.path == "/api/plugin/status") {
    std::lock_guard<std::mutex> lock(mu);
    if (validTokens.count(bearerOf(request)) == 0) {
      answer(reply, Reply{401, R"({"ok":false,"state":"auth_expired","message":"Account connection expired."})"});
      return;
    }
    answer(reply, Reply{200, R"({"ok":true,"state":"connected","message":"Account connected.",)"
                             R"("account":{"username":"producer"}})"});
    return;
  }
  if (request.path != kPluginCloudPath || request.method != "POST") {
    answer(reply, Reply{404, R"({"ok":false,"message":"not found"})"});
    return;
  }
  Call call;
  call.token = bearerOf(request);
  call.body = request.body;
  // A body that does not parse leaves the request at its default. The action is then empty, and
  // the call is normally answered as an unknown action.
  if (auto parsed = base::json::parse(request.body); parsed.ok()) call.request = *parsed;
  call.action = stringField(call.request, "action");
  Handler handler;
  std::optional<Reply> scriptedReply;
  {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(call);
    // Written under the lock, so bodies from concurrent requests do not mix. Only the body is
    // logged, not the token.
    if (!options.logFile.empty()) {
      std::ofstream log(options.logFile, std::ios::app);
      log << call.body << "\n";
    }
    // Comes before the script is consulted, so a call with a revoked token does not use up a
    // scripted reply meant for the retry.
    if (validTokens.count(call.token) == 0) {
      answer(reply, Reply{401, R"({"ok":false,"message":"Sign in again.","errorCode":"auth_expired"})"});
      return;
    }
    auto queue = scripted.find(call.action);
    // A queue that has run dry stays in the map, so emptiness is tested too; the action then falls
    // back to its handler.
    if (queue != scripted.end() && !queue->second.empty()) {
      scriptedReply = queue->second.front();
      queue->second.pop_front();
    } else if (auto it = handlers.find(call.action); it != handlers.end()) {
      // Copied so that it can run after the lock is released, even if on() replaces the entry
      // meanwhile.
      handler = it->second;
    }
  }
  if (scriptedReply) {
    answer(reply, *scriptedReply);
  } else if (handler) {
    // Run without mu: the built-in handlers call projects(), addProject() and finalized(), which
    // lock it and would otherwise deadlock.
    answer(reply, handler(call));
  } else {
    answer(reply, failure(400, "unknown action " + call.action, "unknown_action"));
  }
}

// Starts the server before the built-in actions are registered, but callers learn the address only
// once construction is done. If listening fails it throws before a thread exists, so there is
// nothing to join.
FakeCloudService::FakeCloudService(Options options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (!s.options.storageAddress.empty()) {
    // Presigned URLs point at the client origin, which may differ from the storage's own address;
    // without a setting the two are the same.
    std::string clientOrigin = s.options.storageClientOrigin.empty() ? "http://" + s.options.storageAddress
                                                                     : s.options.storageClientOrigin;
    s.storage = std::make_unique<testing_support::FakeObjectStorage>(clientOrigin, s.options.storageAddress,
                                                                     s.options.bucket);
  }
  auto listener = HelperListener::listen(s.options.listen);
  if (!listener.ok()) throw std::runtime_error(listener.error().message());
  s.address = (*listener)->address();
  // State owns the server, and the server owns this callback. A shared pointer here would form a
  // cycle that keeps State from being freed.
  std::weak_ptr<State> weak = state_;
  s.server = std::make_unique<HelperServer>(std::move(*listener), [weak](HelperRequest& request, HelperReply& reply) {
    if (auto state = weak.lock()) state->handle(request, reply);
  });
  s.thread = std::thread([server = s.server.get()] { server->serve(); });
  // The plain listener stays as it is; the relay takes TLS connections in front of it, and
  // origin() then gives the relay's address.
  if (s.options.https) {
    s.trust.emplace(testing_support::processTestCAFile());
    s.relay = std::make_unique<testing_support::TlsRelay>(s.address, testing_support::processTestCertificates());
  }

  // The built-in actions: enough for the transfer layer; tests and later operations add theirs.
  on("listProjects", [this](const Call&) {
    std::vector<pluginCloudProject> all = projects();
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) { base::json::field(w, "projects", all); })};
  });
  on("getProject", [this](const Call& call) {
    const std::string id = stringField(call.request, "projectId");
    for (const pluginCloudProject& p : projects()) {
      if (p.ID == id) return Reply{200, cloudReplyJSON([&](base::json::Writer& w) { base::json::field(w, "project", p); })};
    }
    return failure(404, "Cloud project not found.", "project_not_found");
  });
  on("createProject", [this](const Call& call) {
    pluginCloudProject p;
    p.Name = stringField(call.request, "name");
    p.Slug = stringField(call.request, "slug");
    // Numbers follow the current count, projects added by a test included: with two projects
    // present, the next becomes proj_3, and project-3 if no slug was sent.
    if (p.Slug.empty()) p.Slug = "project-" + std::to_string(projects().size() + 1);
    p.ID = "proj_" + std::to_string(projects().size() + 1);
    p.OwnerUsername = "producer";
    p.Visibility = "private";
    p.LineageID = stringField(call.request, "lineageId");
    addProject(p);
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) { base::json::field(w, "project", p); })};
  });
  on("finalizeUploadedObjects", [this](const Call& call) {
    std::vector<pluginCloudObject> objects = listField<pluginCloudObject>(call.request, "uploadedObjects");
    // Objects are handled in order, so when one multipart upload fails to assemble, those before
    // it are already recorded as finalized.
    for (const pluginCloudObject& object : objects) {
      // Assembly comes before recording, so a multipart object enters finalized only once the
      // storage has accepted its parts.
      if (object.UploadType == "multipart" && !completeMultipart(object)) {
        return failure(409, "The storage did not assemble " + object.ID + ".", "multipart_incomplete");
      }
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->finalized[object.ID] = object;
    }
    return Reply{};
  });
  auto downloads = [this](const Call& call) {
    std::vector<store::CloudObject> wanted = listField<store::CloudObject>(call.request, "objects");
    // An id alone carries no kind or size, so they are taken from the finalized objects. An id not
    // found there still gets a plan, with those two fields left at their defaults.
    for (const std::string& id : listField<std::string>(call.request, "objectIds")) {
      store::CloudObject o;
      o.ID = id;
      auto known = finalized();
      if (auto it = known.find(id); it != known.end()) {
        o.Kind = it->second.Kind;
        o.Size = it->second.Size;
      }
      wanted.push_back(o);
    }
    std::vector<pluginCloudUpload> plan = planDownloads(wanted);
    return Reply{200, cloudReplyJSON([&](base::json::Writer& w) { base::json::field(w, "downloadObjects", plan); })};
  };
  // One handler answers both actions, taking full records, bare ids or both. A FakeCloudHistory on
  // this service registers the same names and so replaces it.
  on("planDownloadObjects", downloads);
  on("planObjectDownloads", downloads);
}

// The order matters. Setting stopping under the lock and notifying ends delayed renewals, which
// shutdown would otherwise have to wait for. The relay goes next, while the server behind it still
// exists. The join comes last, after shutdown has told serve() to return, and must happen before
// State frees the server that the thread uses.
FakeCloudService::~FakeCloudService() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stopping = true;
  }
  s.renewalWake.notify_all();
  s.relay.reset();
  s.server->shutdown(std::chrono::milliseconds(2000));
  s.thread.join();
}

testing_support::FakeObjectStorage* FakeCloudService::objectStorage() const { return state_->storage.get(); }
const FakeCloudService::Options& FakeCloudService::options() const { return state_->options; }

std::string FakeCloudService::origin() const {
  const State& s = *state_;
  // publishRelease builds its links from this too, so a client over HTTPS gets HTTPS links.
  return (s.relay ? "https://" + s.relay->address() : "http://" + s.address);
}

void FakeCloudService::on(const std::string& action, Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->handlers[action] = std::move(handler);
}

void FakeCloudService::script(const std::string& action, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto& queue = state_->scripted[action];
  // Appended: a second call adds to replies still waiting and does not replace them.
  for (Reply& r : replies) queue.push_back(std::move(r));
}

std::vector<FakeCloudService::Call> FakeCloudService::calls() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->calls;
}

int FakeCloudService::count(const std::string& action) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  int n = 0;
  for (const Call& c : state_->calls) n += c.action == action;
  return n;
}

// Builds a signed archive and a manifest that describes it, then serves both under /releases/. The
// key pair is new for each call, so a client must be given the public key returned here; the key
// from an earlier release does not verify this one. The new manifest replaces the last, while
// archives of other versions stay available.
FakeCloudService::Release FakeCloudService::publishRelease(const std::string& version) {
  testing_support::Ed25519KeyPair key;
  const std::string name = "Pelmo-" + version + ".tar.gz";
  const std::string package = testing_support::tarGzArchive(
      {{"Pelmo.vst3", '5', "", 0755}, {"Pelmo.vst3/Contents", '5', "", 0755},
       {"Pelmo.vst3/Contents/Resources", '5', "", 0755},
       {"Pelmo.vst3/Contents/Resources/version.txt", '0', version + "\n", 0644}});
  base::json::Writer w;
  w.beginObject();
  base::json::field(w, "product", "Pelmo");
  base::json::field(w, "version", version);
  base::json::field(w, "artifactUrl", origin() + "/releases/" + name);
  base::json::field(w, "artifactName", name);
  // Hash, size and signature are taken from the very bytes that are served, so they agree with the
  // download.
  base::json::field(w, "sha256", base::sha256Hex(package));
  base::json::field(w, "fileSizeBytes", static_cast<int64_t>(package.size()));
  base::json::field(w, "signature", key.signReleaseBase64(version, package));
  w.endObject();
  // Locked only after the archive is built. Both entries are stored under one lock, so no request
  // sees a manifest whose archive is not there yet.
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->releaseFiles["/releases/" + name] = package;
  state_->releaseFiles["/releases/latest.json"] = w.take();
  return Release{origin() + "/releases/latest.json", key.publicKeyBase64()};
}

int FakeCloudService::signOuts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->signOuts;
}

// Gives a signed-in state without the browser steps. Both tokens enter the sets that the server
// checks, so they work for requests and renewal at once.
accountCredential FakeCloudService::issueCredential() {
  std::lock_guard<std::mutex> lock(state_->mu);
  accountCredential c;
  c.accessToken = "access-" + std::to_string(state_->nextToken++);
  c.refreshToken = "refresh-" + std::to_string(state_->nextToken++);
  c.accessTokenExpiresAt = nowMillis() + state_->options.tokenLifetimeSeconds * 1000;
  // Milliseconds here, unlike the seconds in the token reply. 30 days are 2,592,000,000 ms, more
  // than a 32-bit int can hold, so the product starts from int64_t.
  c.refreshTokenExpiresAt = nowMillis() + int64_t{30} * 24 * 3600 * 1000;
  c.account.username = "producer";
  state_->validTokens.insert(c.accessToken);
  state_->refreshTokens.insert(c.refreshToken);
  return c;
}

void FakeCloudService::revokeAccessTokens() {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Refresh tokens survive, so a client whose next call gets a 401 can still renew.
  state_->validTokens.clear();
}

void FakeCloudService::rejectRenewals(bool reject) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->rejectRenewals = reject;
}

int FakeCloudService::renewals() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->renewals;
}

void FakeCloudService::delayRenewals(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Applies to renewals that arrive from now on; one already waiting keeps its delay.
  state_->renewalDelay = delay;
}

// Cuts the seven characters of "sha256:", so "sha256:ab12" becomes "objects/ab12"; other ids are
// used whole. Uploads and downloads both derive their key here, which is how a download finds what
// was uploaded.
std::string FakeCloudService::storageKey(const std::string& objectID) {
  return "objects/" + (objectID.rfind("sha256:", 0) == 0 ? objectID.substr(7) : objectID);
}

// Plans one PUT for a small object and a multipart upload for a larger one. Starting a multipart
// upload changes the storage, so planning the same object twice opens two uploads. No lock is
// taken, as only the options and the storage are used.
std::vector<pluginCloudUpload> FakeCloudService::planUploads(const std::vector<store::CloudObject>& objects) {
  std::vector<pluginCloudUpload> out;
  if (!state_->storage) return out;
  const testing_support::FakeObjectStorage& storage = *state_->storage;
  const int64_t partSize = state_->options.partSize;
  for (const store::CloudObject& object : objects) {
    pluginCloudUpload upload;
    upload.ID = object.ID;
    upload.Kind = object.Kind;
    upload.Size = object.Size;
    upload.StorageKey = storageKey(object.ID);
    // An object of exactly partSize already goes the multipart way, with a single part.
    if (object.Size < partSize) {
      upload.UploadURL = storage.putURL(upload.StorageKey, state_->options.urlExpirySeconds);
      out.push_back(std::move(upload));
      continue;
    }
    std::optional<std::string> uploadID = storage.createMultipartUpload(upload.StorageKey);
    // An object whose upload could not be started is left out, so the result can be shorter than
    // the input.
    if (!uploadID) continue;
    upload.UploadType = "multipart";
    upload.Multipart = pluginCloudMultipartUpload{*uploadID, partSize, {}};
    // Runs while the part's start lies inside the object. With partSize 5, a size of 12 gives
    // starts 0, 5 and 10, so three parts; a size of 10 gives two, with no empty part at the end.
    for (int64_t n = 1; (n - 1) * partSize < object.Size; ++n) {
      // The part's own size is left at 0; the uploader works it out from partSize and the object's
      // size, as uploadMultipart does.
      upload.Multipart->Parts.push_back({n, 0, storage.partURL(upload.StorageKey, *uploadID, n), ""});
    }
    out.push_back(std::move(upload));
  }
  return out;
}

// Makes one plan per object, in the order given, without asking whether the storage holds it; a
// missing object shows only when its URL is fetched.
std::vector<pluginCloudUpload> FakeCloudService::planDownloads(const std::vector<store::CloudObject>& objects) {
  std::vector<pluginCloudUpload> out;
  if (!state_->storage) return out;
  for (const store::CloudObject& object : objects) {
    pluginCloudUpload download;
    download.ID = object.ID;
    download.Kind = object.Kind;
    download.Size = object.Size;
    download.StorageKey = storageKey(object.ID);
    download.DownloadURL = state_->storage->getURL(download.StorageKey, state_->options.urlExpirySeconds);
    out.push_back(std::move(download));
  }
  return out;
}

// Returns a copy, so the caller can search it without the lock while uploads go on.
std::map<std::string, pluginCloudObject> FakeCloudService::finalized() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->finalized;
}

// Needs the ETag the storage returned for each part, paired with its number. A client that sends
// no storage key gets the one derived from the object id, the same that planUploads used.
bool FakeCloudService::completeMultipart(const pluginCloudObject& object) {
  if (!state_->storage) return false;
  std::vector<std::pair<int64_t, std::string>> parts;
  for (const pluginCloudMultipartPart& p : object.Parts) parts.emplace_back(p.PartNumber, p.ETag);
  const std::string key = object.StorageKey.empty() ? storageKey(object.ID) : object.StorageKey;
  return state_->storage->completeMultipartUpload(key, object.UploadID, parts);
}

void FakeCloudService::addProject(const pluginCloudProject& project) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->projects.push_back(project);
}

// A copy again: FakeCloudHistory loops over it while holding its own mutex, and this one is
// already released by then.
std::vector<pluginCloudProject> FakeCloudService::projects() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->projects;
}

}  // namespace tamsel
