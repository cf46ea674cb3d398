#include "cmd/tamsel/cloud/cloud_api.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_failure_words.h"
#include "cmd/tamsel/cloud/cloud_http.h"
#include "cmd/tamsel/cloud/cloud_upload.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/web/http_client.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/base/json_record.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace tamsel {
namespace {

constexpr auto kAttemptDeadline = std::chrono::seconds(600);
std::atomic<int64_t> renewalDeadlineMs{60000};

// The node under an account error that keeps its details; its text is never shown.
inline constexpr base::ErrorKind kAccountHTTPDetails{"account http error details"};
inline constexpr base::ErrorKind kAccountUnauthorized{"account authorization failed"};

const char* const kConnectAccount = "Connect your Pelmo account before syncing.";
const char* const kSignInAgain = "Sign in to Pelmo again to use the cloud.";

// What a cloud route answers when the account is not usable. Signed out or expired, the
// account's own words ("Local snapshots only.", or the service's "token expired") do not tell
// the producer what to do: those say to sign in. Other states (offline, a keychain failure)
// keep their message.
std::string cloudAccountSentence(const accountStatusResponse& status) {
  if (status.state == "local_only" || status.state == "signed_out") return kConnectAccount;
  if (status.state == "auth_expired" || status.state == "revoked") return kSignInAgain;
  return !status.message.empty() ? status.message : kConnectAccount;
}

struct detailsRecord {
  int64_t status = 0;
  std::string code;
  std::string request;
};
template <class Fields>
void recordFields(Fields& f, detailsRecord& v) {
  f.field("status", v.status)
      .field("code", v.code)
      .field("request", v.request);
}

void writeJSON(base::json::Writer& w, const detailsRecord& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, detailsRecord& out) {
  return base::json::readRecord(v, "details", out);
}

// The no-credential failure as an authorisation error the cloud operations understand.
base::Error credentialLoadError(const base::Error& err) {
  if (err.is(kAccountCredentialsNotFound)) return accountUnauthorizedError(kConnectAccount, "auth_expired");
  return err;
}

// A copy of chain with tail hung below its innermost error, so that both chains' kinds stay
// visible to is().
base::Error chainOnto(const base::Error& chain, const base::Error& tail) {
  std::vector<const base::Error*> nodes;
  for (const base::Error* e = &chain; *e; e = &e->cause()) nodes.push_back(e);
  base::Error out = tail;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) out = base::Error::Wrap((*it)->message(), out, (*it)->kind());
  return out;
}

class ServiceCloudActions final : public CloudActions {
 public:
  base::Error post(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply) override {
    return postPluginCloud(ctx, request, reply);
  }
};

std::mutex actionsMu;
CloudActions* actionsOverride = nullptr;

}  // namespace

// ---- wire records -------------------------------------------------------------------------

template <class Fields>
void recordFields(Fields& r, pluginCloudRepairPage& out) {
  r.field("objects", out.Objects).field("nextStatus", out.NextStatus).field("nextCursor", out.NextCursor);
}

base::Error readJSON(const base::json::Value& v, pluginCloudRepairPage& out) {
  return base::json::readRecord(v, "pluginCloudRepairPage", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudRepairPage& out) {
  return base::json::readRecord(s, "pluginCloudRepairPage", out);
}

template <class Fields>
void recordFields(Fields& r, pluginCloudAncestry& out) {
  r.field("checkpoints", out.Checkpoints).field("frontier", out.Frontier).field("missingIds", out.MissingIDs);
}

base::Error readJSON(const base::json::Value& v, pluginCloudAncestry& out) {
  return base::json::readRecord(v, "pluginCloudAncestry", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudAncestry& out) {
  return base::json::readRecord(s, "pluginCloudAncestry", out);
}

void writeJSON(base::json::Writer& w, const pluginCloudProject& v) {
  // The service's record is the plug-in's summary without a local folder, its address as sent.
  store::writeJSON(w, store::CloudProjectSummary{.ID = v.ID,
                                                 .OwnerUsername = v.OwnerUsername,
                                                 .Slug = v.Slug,
                                                 .Name = v.Name,
                                                 .ProjectURL = v.ProjectURL,
                                                 .Visibility = v.Visibility,
                                                 .LineageID = v.LineageID,
                                                 .Refs = v.Refs});
}

template <class Fields>
void recordFields(Fields& r, pluginCloudProject& out) {
  r.field("id", out.ID).field("ownerUsername", out.OwnerUsername).field("slug", out.Slug).field("name", out.Name);
  r.field("projectUrl", out.ProjectURL).field("visibility", out.Visibility).field("lineageId", out.LineageID);
  r.field("refs", out.Refs);
}

base::Error readJSON(const base::json::Value& v, pluginCloudProject& out) {
  return base::json::readRecord(v, "pluginCloudProject", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudProject& out) {
  return base::json::readRecord(s, "pluginCloudProject", out);
}

store::CloudProjectSummary pluginCloudProject::summary() const {
  store::CloudProjectSummary s;
  s.ID = ID;
  s.OwnerUsername = OwnerUsername;
  s.Slug = Slug;
  s.Name = Name;
  s.ProjectURL = cloudProjectURL(*this);
  s.Visibility = Visibility;
  s.LineageID = LineageID;
  s.Refs = Refs;
  return s;
}

namespace {

constexpr const char* kTooManyRefs = "Pelmo cloud sent more ideas than one project can hold.";
constexpr const char* kTooManyCheckpoints = "Pelmo cloud sent more snapshots in one reply than Pelmo can take.";

bool longerThan(const base::json::Value& v, const char* key, size_t limit) {
  if (!v.is_object() || !v.contains(key)) return false;
  const base::json::Value& list = v[key];
  return list.is_array() && list.size() > limit;
}

// "checkpoints", and whether the reply listed them (present and not null).
struct listedCheckpoints {
  std::vector<store::CloudCheckpoint>& list;
  bool& listed;
};

base::Error readJSON(const base::json::Value& v, listedCheckpoints& out) {
  out.listed = true;
  return base::json::decode(v, out.list);
}

base::Error readJSON(base::json::StreamReader& s, listedCheckpoints& out) {
  out.listed = true;
  base::json::detail::expectListUnder("checkpoints");
  return base::json::decode(s, out.list);
}

}  // namespace

template <class Fields>
void recordFields(Fields& r, pluginCloudResponse& out) {
  listedCheckpoints checkpoints{out.Checkpoints, out.CheckpointsListed};
  r.field("repairPending", out.RepairPending).field("repairPage", out.RepairPage);
  r.field("repairProtocolVersion", out.RepairProtocolVersion).field("repairObjects", out.RepairObjects);
  r.field("repairCursor", out.RepairCursor).field("metadataVersion", out.MetadataVersion);
  r.field("knownCheckpointIds", out.KnownCheckpointIDs).field("ok", out.OK).field("error", out.Error);
  r.field("message", out.Message).field("project", out.Project).field("projects", out.Projects);
  r.field("remoteRefs", out.RemoteRefs).field("missingObjects", out.MissingObjects);
  r.field("downloadObjects", out.DownloadObjects).field("uploadSessionId", out.UploadSessionID);
  r.field("batchedSyncVersion", out.BatchedSyncVersion).field("deferredObjectIds", out.DeferredObjectIDs);
  r.field("refs", out.Refs).field("checkpoints", checkpoints).field("sessionStatus", out.SessionStatus);
  r.field("historyProtocolVersion", out.HistoryProtocolVersion).field("frontier", out.Frontier);
  r.field("missingIds", out.MissingIDs).field("presentCheckpointIds", out.PresentCheckpointIDs);
  r.field("nextCursor", out.NextCursor).field("ancestry", out.Ancestry).field("commitDownloads", out.CommitDownloads);
}

base::Error readJSON(const base::json::Value& v, pluginCloudResponse& out) {
  // Each ref becomes a file and an idea, each checkpoint is compared: a reply past what any
  // project holds is refused before anything is read from it.
  const bool projectRefs =
      v.is_object() && v.contains("project") && longerThan(v["project"], "refs", kCloudReplyMaxRefs);
  if (projectRefs || longerThan(v, "refs", kCloudReplyMaxRefs) || longerThan(v, "remoteRefs", kCloudReplyMaxRefs)) {
    return base::Error::New(kTooManyRefs);
  }
  if (longerThan(v, "checkpoints", kCloudReplyMaxCheckpoints)) return base::Error::New(kTooManyCheckpoints);
  return base::json::readRecord(v, "pluginCloudResponse", out);
}

base::Error readJSON(base::json::StreamReader& s, pluginCloudResponse& out) {
  return base::json::readRecord(s, "pluginCloudResponse", out);
}

const std::vector<base::json::ListLimit>& cloudReplyListLimits() {
  // Counted while the reply is read: a reply of 100,000 refs would otherwise be built whole, at
  // some hundred bytes a field, before the bound above refused it.
  static const std::vector<base::json::ListLimit> limits = {
      {"refs", kCloudReplyMaxRefs, kTooManyRefs},
      {"remoteRefs", kCloudReplyMaxRefs, kTooManyRefs},
      {"checkpoints", kCloudReplyMaxCheckpoints, kTooManyCheckpoints},
  };
  return limits;
}

cloudReplyRead readCloudReply(int status, const std::string& statusText, const std::string& body, size_t limit,
                              pluginCloudResponse* reply) {
  if (reply == nullptr) return readCloudReplyWith(status, statusText, body, limit, kPluginCloudPath, nullptr);
  const cloudReplyRecordReader readRecord = [reply](base::json::StreamReader& s) {
    base::json::ListLimitScope limits(cloudReplyListLimits());
    return base::json::decode(s, *reply);
  };
  return readCloudReplyWith(status, statusText, body, limit, kPluginCloudPath, &readRecord);
}

std::vector<store::CloudProjectSummary> pluginCloudResponse::projectSummaries() const {
  std::vector<store::CloudProjectSummary> out;
  out.reserve(Projects.size());
  for (const pluginCloudProject& p : Projects) out.push_back(p.summary());
  return out;
}

// ---- failures -----------------------------------------------------------------------------

base::Error accountHTTPError(const accountHTTPErrorInfo& info) {
  std::string details = base::json::marshal(detailsRecord{info.statusCode, info.errorCode, info.requestID},
                                            base::json::Style::Compact)
                            .value();
  base::Error inner = base::Error::New(std::move(details), &kAccountHTTPDetails);
  base::Error err = base::Error::Wrap(info.message, inner, &kAccountHTTPError);
  if (info.statusCode == 401) err = base::Error::Wrap(info.message, err, &kAccountUnauthorized);
  return err;
}

std::optional<accountHTTPErrorInfo> findAccountHTTPError(const base::Error& err) {
  for (const base::Error* e = &err; *e; e = &e->cause()) {
    if (e->kind() != &kAccountHTTPError) continue;
    accountHTTPErrorInfo info;
    info.message = e->message();
    detailsRecord details;
    if (e->cause().kind() == &kAccountHTTPDetails && !base::json::unmarshalInto(e->cause().message(), details)) {
      info.statusCode = static_cast<int>(details.status);
      info.errorCode = details.code;
      info.requestID = details.request;
    }
    return info;
  }
  return std::nullopt;
}

base::Error accountUnauthorizedError(std::string message, std::string errorCode) {
  return accountHTTPError({401, std::move(message), std::move(errorCode), ""});
}

bool isUnauthorizedError(const base::Error& err) { return err.is(kAccountUnauthorized); }

base::Error cloudTokenRenewalError(const base::Error& renewal, const base::Error& rejected) {
  base::Error chain = rejected ? chainOnto(renewal, rejected) : renewal;
  return base::Error::Wrap(renewal.message(), chain, &kCloudTokenRenewalError);
}

bool isCloudSignInFailure(const base::Error& err) {
  // A renewal that failed on the way (network, service) is no refusal of the sign-in, whatever
  // the attempt before it was answered.
  return isUnauthorizedError(err) && !err.is(kCloudTokenRenewalError);
}

// ---- account gate and token ---------------------------------------------------------------

base::Error accountServiceFailureInCloudWords(const base::Error& err) {
  if (cloudConnectionFailureWords(err)) return inCloudFailureWords(err);
  if (!err.is(kAccountHTTPError) || err.is(kAccountHTTPDetails)) return err;
  // The service's error status (a gateway's page, or its own sentence) where the account was to
  // be checked or renewed: the cloud could not be used, and signing in again would not help.
  const std::string sentence =
      err.is(kServiceStatusLineOnly) ? cloudRefusalSentence(502, false) : std::string(err.message());
  std::fprintf(stderr, "account service failed behind a cloud request: %s\n",
               base::escapeControls(err.message()).c_str());
  return chainOnto(accountHTTPError({502, sentence, "", ""}), err);
}

int cloudAccountFailureStatus(const base::Error& err) {
  if (std::optional<cloudFailureWords> words = cloudConnectionFailureWords(err)) return words->status;
  if (err.is(kAccountHTTPError) && !isUnauthorizedError(err)) return 502;
  return 401;
}

base::Result<accountStatusResponse> requireCloudAccount(const store::Context& ctx) {
  accountStatusOutcome checked = currentAccountStatusWithCause(ctx);
  const accountStatusResponse& status = checked.status;
  if (status.ok && status.state == "connected") return status;
  // Out of reach is not signed out: the connection's or the service's failure, never a request
  // to sign in again.
  if (status.state == "offline") {
    return accountServiceFailureInCloudWords(checked.cause ? checked.cause
                                                           : base::Error::New(status.message, &kHTTPSendError));
  }
  return base::Error::New(cloudAccountSentence(status));
}

std::optional<accountCredential> rememberedCloudCredential() {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  const rememberedAccountCredentialRecord& r = rememberedAccountCredential();
  if (!r.valid || r.generation != accountGeneration() || r.store != &currentCredentialStore()) return std::nullopt;
  return r.credential;
}

bool accessTokenExpiring(const accountCredential& credential, base::TimePoint now) {
  if (credential.accessTokenExpiresAt <= 0) return true;
  return base::TimePoint(std::chrono::milliseconds(credential.accessTokenExpiresAt)) < now + std::chrono::seconds(30);
}

base::Result<std::string> cloudAccessToken(const store::Context& ctx) {
  std::optional<accountCredential> credential = rememberedCloudCredential();
  if (!credential) {
    loadedAccount loaded = loadAccountForRequest();
    if (loaded.error) return credentialLoadError(loaded.error);
    credential = loaded.credential;
  }
  if (!credential->accessToken.empty() && !accessTokenExpiring(*credential, accountClock().now())) {
    return credential->accessToken;
  }
  base::Result<std::string> renewed = renewCloudAccessToken(ctx, credential->accessToken);
  if (renewed.ok() || isUnauthorizedError(renewed.error())) return renewed;
  return cloudTokenRenewalError(accountServiceFailureInCloudWords(renewed.error()));
}

void setCloudTokenRenewalDeadlineForTests(std::chrono::milliseconds deadline) {
  renewalDeadlineMs = deadline.count();
}

base::Result<std::string> renewCloudAccessToken(const store::Context& /*ctx*/, const std::string& previousToken) {
  std::lock_guard<std::mutex> lock(accountStatusMu());
  loadedAccount loaded = loadAccountForRequest();
  if (loaded.error) return credentialLoadError(loaded.error);
  const accountCredential& stored = loaded.credential;
  if (!stored.accessToken.empty() && stored.accessToken != previousToken &&
      !accessTokenExpiring(stored, accountClock().now())) {
    return stored.accessToken;
  }
  // Detached from the caller: a cancelled sync must not cut a renewal short and leave the
  // account half-renewed; the deadline keeps a hung service from holding every account call.
  store::Context renewal =
      store::Context::WithDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(renewalDeadlineMs.load()));
  auto [status, err] = renewAccountLocked(renewal);
  if (err) {
    if (!tokenRejectionState(err).empty() || err.is(kAccountCredentialsNotFound)) {
      return accountUnauthorizedError(cloudAccountSentence(status), status.state);
    }
    return err;
  }
  if (status.state != "connected") return accountUnauthorizedError("Your Pelmo account changed. Try again.", status.state);
  loadedAccount again = loadAccountForRequest();
  if (again.error) return credentialLoadError(again.error);
  return again.credential.accessToken;
}

// ---- actions ------------------------------------------------------------------------------

std::string cloudActionRequest(std::string_view action, const std::function<void(base::json::Writer&)>& members) {
  base::json::Writer w;
  w.beginObject();
  base::json::field(w, "action", action);
  if (members) members(w);
  w.endObject();
  return w.take();
}

namespace {

// Every route tells a reply it cannot read in the same sentence; what the reader found wrong (a
// parse error's place, a list past its bound, an empty body, a proxy's page) is for the helper's
// log, not for the producer. The reply's bytes are the service's (or a proxy's): they go to the
// log quoted, so that no control character in them acts on a terminal or forges a line.
base::Error unreadableCloudReply(const base::Error& cause, int status, std::string_view body) {
  std::fprintf(stderr, "cloud reply unreadable: %s (HTTP status %d, %zu bytes: %s)\n",
               base::escapeControls(cause.message()).c_str(), status, body.size(),
               base::quoteExcerpt(body, 256).c_str());
  return base::Error::Wrap(kCloudReplyUnreadable, cause, &kServiceReplyUnreadable);
}

// Whether the request names one cloud project: only then is a refusal's "not found" or
// "forbidden" about a project (a project list asks for none).
bool namesProject(const std::string& request) {
  base::Result<base::json::Value> parsed = base::json::parse(request);
  if (!parsed.ok() || !parsed->is_object()) return false;
  for (const char* key : {"projectId", "projectSlug"}) {
    auto it = parsed->find(key);
    if (it != parsed->end() && it->is_string() && !it->get<std::string>().empty()) return true;
  }
  return false;
}

}  // namespace

base::Error postPluginCloudWithToken(const store::Context& ctx, const std::string& token, const std::string& request,
                                     pluginCloudResponse* reply) {
  base::Result<std::string> url = accountEndpoint(kPluginCloudPath);
  if (!url.ok()) return url.error();
  CloudHTTPRequest http;
  http.method = "POST";
  http.url = *url;
  http.headers = {{"Content-Type", "application/json"},
                  {"Authorization", "Bearer " + token},
                  {"User-Agent", helperUserAgent()}};
  http.body = request;
  const store::Context attempt = store::Context::WithDeadline(ctx, std::chrono::steady_clock::now() + kAttemptDeadline);
  base::Result<CloudHTTPResponse> response = cloudHTTPClient().send(attempt, http, cloudReplyLimit(request));
  // A refused, reset or stalled connection reads as a sentence; libcurl's words and the
  // service's address go to the log.
  if (!response.ok()) return inCloudFailureWords(cloudRequestError(ctx, response.error()));
  const std::string& body = response->body;
  cloudReplyRead read = readCloudReply(response->status, response->statusText, body, cloudReplyLimit(request), reply);
  const accountCall& call = read.call;
  if (call.error && call.error.is(kServiceReplyUnreadable)) {
    return unreadableCloudReply(call.error, response->status, body);
  }
  // Every answer of the service is one JSON object. A success without one says nothing, and a
  // server failure without one is a gateway's or a proxy's page ("502 Bad Gateway"): neither is
  // a sentence for the producer. The failure's status stays in the chain for the upload's report.
  // (Without a reply record the caller reads no body.)
  if (!call.error && reply != nullptr && !read.object) {
    return unreadableCloudReply(base::Error::New("the reply holds no JSON object"), response->status, body);
  }
  if (call.error && call.statusCode >= 500 && reply != nullptr && !read.object) {
    return unreadableCloudReply(accountHTTPError({call.statusCode, call.error.message(), "", ""}), response->status,
                                body);
  }
  // A refusal without one is a server's or a proxy's page ("404 Not Found"): it reads as the
  // sentence of its status, which each route's own words for that status recognise; the status
  // stays in the chain. A refused sign-in has its own way.
  if (call.error && call.statusCode >= 400 && call.statusCode < 500 && call.statusCode != 401 &&
      !read.object) {
    return accountHTTPError({call.statusCode, cloudRefusalSentence(call.statusCode, namesProject(request)), "", ""});
  }
  if (reply != nullptr && read.object) {
    const base::Error& err = read.decodeError;
    if (err && !call.error) {
      return unreadableCloudReply(
          base::Error::Wrap("decode " + std::string(kPluginCloudPath) + " response: " + err.message(), err),
          response->status, body);
    }
  }
  if (call.error) {
    if (!call.error.is(kAccountHTTPError)) return cloudRequestError(ctx, call.error);
    // A refusal with only a code, or nothing, reads as the sentence of its status.
    std::string message = call.error.message();
    if (!read.sentence) {
      std::fprintf(stderr, "cloud refusal without a sentence: HTTP %d, %s\n", call.statusCode,
                   base::quoteExcerpt(body, 256).c_str());
      message = cloudRefusalSentence(call.statusCode, namesProject(request));
    }
    return accountHTTPError({call.statusCode, message, call.errorCode, call.requestID});
  }
  if (reply == nullptr || reply->OK) return {};
  return base::Error::New(!reply->Message.empty() ? reply->Message
                          : !reply->Error.empty() ? reply->Error
                                                  : "cloud request failed");
}

base::Error postPluginCloud(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply) {
  base::Result<std::string> token = cloudAccessToken(ctx);
  if (!token.ok()) return cloudRequestError(ctx, token.error());
  base::Error first = postPluginCloudWithToken(ctx, *token, request, reply);
  if (!isUnauthorizedError(first)) return first;
  base::Result<std::string> renewed = renewCloudAccessToken(ctx, *token);
  if (!renewed.ok()) {
    if (isUnauthorizedError(renewed.error())) return first;
    base::Error mapped = cloudRequestError(ctx, renewed.error());
    if (mapped.is(kCloudSyncCanceled)) return mapped;
    return cloudTokenRenewalError(accountServiceFailureInCloudWords(renewed.error()), first);
  }
  if (reply != nullptr) *reply = pluginCloudResponse{};
  return postPluginCloudWithToken(ctx, *renewed, request, reply);
}

CloudActions& currentCloudActions() {
  static ServiceCloudActions service;
  std::lock_guard<std::mutex> lock(actionsMu);
  return actionsOverride != nullptr ? *actionsOverride : service;
}

ScopedCloudActions::ScopedCloudActions(CloudActions& actions) {
  std::lock_guard<std::mutex> lock(actionsMu);
  previous_ = actionsOverride;
  actionsOverride = &actions;
}

ScopedCloudActions::~ScopedCloudActions() {
  std::lock_guard<std::mutex> lock(actionsMu);
  actionsOverride = previous_;
}

base::Error finalizeUploadedCloudObjectBatch(const store::Context& ctx, const cloudUploadFinalizationOptions& options,
                                             const std::vector<pluginCloudObject>& objects) {
  if (objects.empty()) return {};
  std::string request = cloudActionRequest("finalizeUploadedObjects", [&](base::json::Writer& w) {
    base::json::field(w, "projectId", options.ProjectID);
    base::json::field(w, "uploadSessionId", options.UploadSessionID);
    base::json::field(w, "lineageId", options.LineageID);
    base::json::field(w, "expectedRefs", options.ExpectedRefs);
    base::json::field(w, "refs", options.Refs);
    base::json::field(w, "uploadedObjects", objects);
  });
  base::Error err = ctx.err();
  // The reply is not read: a batch the service took counts as taken, whatever body came with it.
  if (!err) err = currentCloudActions().post(ctx, request, nullptr);
  if (!err) return {};
  err = cloudRequestError(ctx, err);
  return base::Error::Wrap(err.message(), err, &kCloudUploadFinalizationError);
}

// ---- project address and region ------------------------------------------------------------

namespace {

struct CurlURLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool hasPrefixFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The address is opened in the user's browser: only https, or the service's own origin (which
// may be plain http in a development setting).
bool acceptableProjectURL(const std::string& url) {
  base::Result<ParsedURL> parsed = parseURL(url);
  if (!parsed.ok() || parsed->host.empty()) return false;
  if (parsed->scheme == "https") return true;
  const std::string origin = pelmoAppOrigin();
  if (origin.empty() || !hasPrefixFold(url, origin)) return false;
  return url.size() == origin.size() || url[origin.size()] == '/';
}

}  // namespace

std::string cloudProjectURL(const pluginCloudProject& project) {
  std::string own(base::trimSpace(project.ProjectURL));
  if (!own.empty() && acceptableProjectURL(own)) return own;
  std::string_view owner = base::trimSpace(project.OwnerUsername);
  if (!owner.empty() && owner.front() == '@') owner.remove_prefix(1);
  std::string slug(base::trimSpace(project.Slug));
  if (owner.empty() || slug.empty()) return "";
  std::string origin = pelmoAppOrigin();
  std::unique_ptr<CURLU, CurlURLDeleter> u(curl_url());
  if (u && curl_url_set(u.get(), CURLUPART_URL, origin.c_str(), 0) == CURLUE_OK) {
    char* path = nullptr;
    std::string base;
    if (curl_url_get(u.get(), CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr) base = path;
    curl_free(path);
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string full = base + "/" + std::string(owner) + "/" + slug;
    char* text = nullptr;
    if (curl_url_set(u.get(), CURLUPART_PATH, full.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
      std::string out(text);
      curl_free(text);
      return out;
    }
    curl_free(text);
  }
  return origin + "/" + std::string(owner) + "/" + slug;
}

std::string cloudRegionHint() {
  const char* raw = std::getenv("PELMO_CLOUD_REGION_HINT");
  return raw == nullptr ? "" : std::string(base::trimSpace(raw));
}

}  // namespace tamsel
