// The client of the web service's cloud endpoint: every cloud action is one POST of a JSON object
// to "/api/plugin/cloud" whose "action" names what is asked. This holds the account gate every
// cloud operation passes first, the access token with its renewal, one action with its deadline
// and its second attempt after a refused token, the reply record every action fills, the
// report of uploaded objects, a cloud project's web address and the region hint.
//
// Callers reach the endpoint through CloudActions, one replaceable process-wide slot, so the
// operations above it can be tested against a fake without a web service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamsel/account/account_records.h"
#include "cmd/tamsel/cloud/cloud_failure_words.h"
#include "cmd/tamsel/cloud/cloud_reply.h"
#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

inline constexpr std::string_view kPluginCloudPath = "/api/plugin/cloud";

// ---- wire records -------------------------------------------------------------------------

struct pluginCloudRepairPage {
  std::vector<pluginCloudObject> Objects;  // "objects"
  std::string NextStatus;                  // "nextStatus"
  std::optional<std::string> NextCursor;   // "nextCursor": absent when the scan is complete
};
base::Error readJSON(const base::json::Value& v, pluginCloudRepairPage& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudRepairPage& out);

struct pluginCloudAncestry {
  std::vector<store::CloudCheckpoint> Checkpoints;  // "checkpoints"
  std::vector<std::string> Frontier;                // "frontier"
  std::vector<std::string> MissingIDs;              // "missingIds"
};
base::Error readJSON(const base::json::Value& v, pluginCloudAncestry& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudAncestry& out);

// A cloud project as the service describes it.
struct pluginCloudProject {
  std::string ID;
  std::string OwnerUsername;
  std::string Slug;
  std::string Name;
  std::string ProjectURL;
  std::string Visibility;
  std::string LineageID;
  std::vector<store::CloudRef> Refs;
  store::CloudProjectSummary summary() const;
};
void writeJSON(base::json::Writer& w, const pluginCloudProject& v);
base::Error readJSON(const base::json::Value& v, pluginCloudProject& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudProject& out);

// Bounds of one reply: the refs (ideas) of a project, and the checkpoints one reply may list.
inline constexpr size_t kCloudReplyMaxRefs = 1024;
inline constexpr size_t kCloudReplyMaxCheckpoints = 50000;
// Those bounds as the reply's reader applies them, wherever the lists appear in a reply.
const std::vector<base::json::ListLimit>& cloudReplyListLimits();

// The reply of every action; each action fills what its caller reads. Members the reply lacks
// keep their zero value.
struct pluginCloudResponse {
  std::optional<bool> RepairPending;
  std::optional<pluginCloudRepairPage> RepairPage;
  int64_t RepairProtocolVersion = 0;
  std::vector<pluginCloudObject> RepairObjects;
  std::optional<std::string> RepairCursor;
  int64_t MetadataVersion = 0;
  std::vector<std::string> KnownCheckpointIDs;
  bool OK = false;
  std::string Error;
  std::string Message;
  pluginCloudProject Project;
  std::vector<pluginCloudProject> Projects;
  std::vector<store::CloudRef> RemoteRefs;
  std::vector<pluginCloudUpload> MissingObjects;
  std::vector<pluginCloudUpload> DownloadObjects;
  std::string UploadSessionID;
  int64_t BatchedSyncVersion = 0;
  std::vector<std::string> DeferredObjectIDs;
  std::vector<store::CloudRef> Refs;
  std::vector<store::CloudCheckpoint> Checkpoints;
  bool CheckpointsListed = false;  // "checkpoints" was present and not null
  std::string SessionStatus;
  int64_t HistoryProtocolVersion = 0;
  std::vector<std::string> Frontier;
  std::vector<std::string> MissingIDs;
  std::vector<std::string> PresentCheckpointIDs;
  std::optional<std::string> NextCursor;
  std::optional<pluginCloudAncestry> Ancestry;
  std::vector<pluginCloudUpload> CommitDownloads;

  std::vector<store::CloudProjectSummary> projectSummaries() const;
};

// A reply of the endpoint read into its record, under cloudReplyListLimits() (cloud_reply.h).
cloudReplyRead readCloudReply(int status, const std::string& statusText, const std::string& body, size_t limit,
                              pluginCloudResponse* reply);
base::Error readJSON(const base::json::Value& v, pluginCloudResponse& out);
base::Error readJSON(base::json::StreamReader& s, pluginCloudResponse& out);

// ---- failures -----------------------------------------------------------------------------

// A reply of the service outside 2xx, with the details the failure reports need. The failure's
// text is the service's message; findAccountHTTPError reads the details back from the chain.
struct accountHTTPErrorInfo {
  int statusCode = 0;
  std::string message;
  std::string errorCode;
  std::string requestID;
};
base::Error accountHTTPError(const accountHTTPErrorInfo& info);
std::optional<accountHTTPErrorInfo> findAccountHTTPError(const base::Error& err);
// An authorisation failure (status 401) with the given text and code.
base::Error accountUnauthorizedError(std::string message, std::string errorCode);
bool isUnauthorizedError(const base::Error& err);

// A cloud action whose token could not be renewed. Its text is the renewal failure's; the chain
// holds the renewal failure, then the refused attempt's failure when there was one.
inline constexpr base::ErrorKind kCloudTokenRenewalError{"cloud token renewal failed"};
base::Error cloudTokenRenewalError(const base::Error& renewal, const base::Error& rejected = {});

// True when the user must connect the account again: a 401 in the chain that no failed renewal
// (network, service) stands behind.
bool isCloudSignInFailure(const base::Error& err);

// A failure of the account service behind a cloud request (the account check, or the renewal of
// the token) in the words of the cloud's failure table: a connection refused, reset or timed out,
// an answer Pelmo cannot read, or the service's error status (as a 502 refusal with the service's
// sentence, or that of its status). A refused sign-in, or any other failure, is given unchanged.
base::Error accountServiceFailureInCloudWords(const base::Error& err);
// The HTTP status a cloud route answers when the account check failed: the connection's or the
// service's (502, 504); 401, which asks to sign in, only when the account is not usable.
int cloudAccountFailureStatus(const base::Error& err);

// ---- the client ---------------------------------------------------------------------------

// The account status when the account is connected; every cloud operation calls it first.
base::Result<accountStatusResponse> requireCloudAccount(const store::Context& ctx);
// The credential remembered for the current account generation and store, if any.
std::optional<accountCredential> rememberedCloudCredential();
// True when the access token expires within 30 s of now (or has no expiry).
bool accessTokenExpiring(const accountCredential& credential, base::TimePoint now);
// An access token fit for the next action.
base::Result<std::string> cloudAccessToken(const store::Context& ctx);
// A renewed token, or the one another request renewed meanwhile. A renewal that has begun is
// not interrupted by ctx; it has a deadline of its own.
base::Result<std::string> renewCloudAccessToken(const store::Context& ctx, const std::string& previousToken);
void setCloudTokenRenewalDeadlineForTests(std::chrono::milliseconds deadline);

// The request object of one action: "action" first, then what members writes.
std::string cloudActionRequest(std::string_view action,
                               const std::function<void(base::json::Writer&)>& members = nullptr);
// One action with token handling; reply (may be null) is filled in place.
base::Error postPluginCloud(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply);
// One attempt with the given token.
base::Error postPluginCloudWithToken(const store::Context& ctx, const std::string& token, const std::string& request,
                                     pluginCloudResponse* reply);

// The service's cloud endpoint as the operations see it.
class CloudActions {
 public:
  virtual ~CloudActions() = default;
  virtual base::Error post(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply) = 0;
};
// The process's endpoint: postPluginCloud unless a test replaced it.
CloudActions& currentCloudActions();
class ScopedCloudActions {
 public:
  explicit ScopedCloudActions(CloudActions& actions);
  ~ScopedCloudActions();
  ScopedCloudActions(const ScopedCloudActions&) = delete;
  ScopedCloudActions& operator=(const ScopedCloudActions&) = delete;

 private:
  CloudActions* previous_;
};

// Where finished uploads are reported (the project folder is not sent).
struct cloudUploadFinalizationOptions {
  std::string ProjectFolder;
  std::string ProjectID;
  std::string UploadSessionID;
  std::string LineageID;
  std::vector<store::CloudRef> ExpectedRefs;
  std::vector<store::CloudRef> Refs;
};
// Sends "finalizeUploadedObjects" through currentCloudActions; an empty list sends nothing. A
// failure (a cancelled context gives the cancelled-sync one) is wrapped as
// kCloudUploadFinalizationError; the reply's body is not read.
base::Error finalizeUploadedCloudObjectBatch(const store::Context& ctx, const cloudUploadFinalizationOptions& options,
                                             const std::vector<pluginCloudObject>& objects);

// The web page of a cloud project, or "". A "projectUrl" of the service is used only when it is
// https (or under the configured service origin): it is opened in the user's browser.
std::string cloudProjectURL(const pluginCloudProject& project);
// PELMO_CLOUD_REGION_HINT trimmed, or "".
std::string cloudRegionHint();

}  // namespace tamsel
