#include "plugin/helper/HelperClient.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/hmac_sha256.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/helper/HelperIdeas.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperPortHolder.h"
#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/HelperTransport.h"

namespace {

constexpr double proofLifetimeMs = 1000.0;
const char* const unverifiedMessage = corvalenUnverifiedHelperText;

// A program at the helper's address that answered without the proof is not asked again for a
// while: asking cannot make it ours, every answered request counts as activity to a helper of
// another run (keeping it from ever ending idle), and its port would stay taken. The pause
// doubles with each such answer.
constexpr double firstUnprovenPauseMs = 30000.0;
constexpr double longestUnprovenPauseMs = 240000.0;

// The clock of the proof's lifetime and of the pauses: real time, moved further by tests, which
// drive a pause instead of waiting it out.
std::atomic<double> clockAdvanceMs{0};
double nowMs() { return juce::Time::getMillisecondCounterHiRes() + clockAdvanceMs.load(); }

// The helper that last proved it holds the token: its address, the token and when; and the
// program that last answered without the proof, with when to ask it again.
struct ProvenHelper {
  std::mutex mutex;
  juce::String baseURL, token;
  double provenAtMs = 0;
  bool valid = false;

  bool holding = false;
  juce::String heldURL, heldToken;
  uint64_t heldEpoch = 0;
  double retryAtMs = 0;
  int strikes = 0;
  int heldStatus = 0;
  juce::String heldMessage;
};

ProvenHelper& provenHelper() {
  static auto* instance = new ProvenHelper();  // never destroyed: worker threads may outlive statics
  return *instance;
}

struct HeldBack {
  int httpStatus = 0;
  juce::String message;
};

// The remembered answer while the pause for an unproven program at this address and token runs.
std::optional<HeldBack> heldBack(const juce::String& baseURL, const juce::String& token) {
  auto& proven = provenHelper();
  std::lock_guard<std::mutex> lock(proven.mutex);
  if (!proven.holding || proven.heldURL != baseURL || proven.heldToken != token ||
      proven.heldEpoch != corvalenHelperAddressEpoch() || nowMs() >= proven.retryAtMs) {
    return std::nullopt;
  }
  return HeldBack{proven.heldStatus, proven.heldMessage};
}

void forgetUnproven() {
  auto& proven = provenHelper();
  std::lock_guard<std::mutex> lock(proven.mutex);
  proven.holding = false;
  proven.strikes = 0;
}

// 32 bytes from the system's secure random source as 64 hex digits; empty when it fails, which
// leaves the helper unproven.
juce::String newHealthNonce() { return corvalenSecureRandomHex(32); }

struct HealthProbe {
  juce::var reply;
  int httpStatus = 0;
  bool proven = false;
  juce::String token;            // the token the check was made with
  juce::String unprovenMessage;  // set when an answer failed the proof: what holds the port
};

void rememberUnproven(const juce::String& baseURL, const juce::String& token, HealthProbe& probe) {
  const int port = juce::URL(baseURL).getPort();
  probe.unprovenMessage = corvalenUnverifiedHelperMessage(corvalenFindPortHolder(port), port);
  auto& proven = provenHelper();
  std::lock_guard<std::mutex> lock(proven.mutex);
  const bool sameProgram = proven.holding && proven.heldURL == baseURL && proven.heldToken == token &&
                           proven.heldEpoch == corvalenHelperAddressEpoch();
  proven.strikes = sameProgram ? proven.strikes + 1 : 1;
  proven.holding = true;
  proven.heldURL = baseURL;
  proven.heldToken = token;
  proven.heldEpoch = corvalenHelperAddressEpoch();
  proven.heldStatus = probe.httpStatus;
  proven.heldMessage = probe.unprovenMessage;
  proven.retryAtMs = nowMs() + std::min(firstUnprovenPauseMs * std::pow(2.0, std::min(proven.strikes - 1, 8)),
                                        longestUnprovenPauseMs);
}

// GET /health with a fresh nonce; proven when a 2xx reply carries the nonce's HMAC under the
// token the plug-in reads from the token file now.
HealthProbe probeHealthOnce() {
  const auto baseURL = corvalenHelperBaseURL();
  const auto token = corvalenReadHelperToken(corvalenHelperTokenFile());
  const auto nonce = newHealthNonce();
  juce::String headers;
  if (nonce.isNotEmpty()) {
    headers << corvalenHealthNonceHeader << ": " << nonce << "\r\n";
    if (token.isNotEmpty()) {
      headers << corvalenHealthClaimHeader << ": "
              << base::hmacSha256Hex(token.toStdString(), "claim:" + nonce.toStdString()) << "\r\n";
    }
  }
  juce::StringPairArray responseHeaders;
  HealthProbe probe;
  probe.token = token;
  probe.reply = fetchJSON(juce::URL(baseURL + "/health"), "GET", headers, 700, probe.httpStatus, false,
                          &responseHeaders);
  // Nothing answers: whatever held the port has gone.
  if (probe.httpStatus == 0) {
    forgetUnproven();
    return probe;
  }
  if (probe.httpStatus < 200 || probe.httpStatus > 299) {
    // Our helper answers health with anything but 2xx only while it is going, and then with a
    // JSON object (without the proof, which only a 200 carries). An answer that is not one
    // cannot come from it: it fails the proof like a 2xx answer without it.
    if (!probe.reply.isObject()) {
      rememberUnproven(baseURL, token, probe);
    }
    return probe;
  }
  if (nonce.isEmpty()) return probe;
  if (token.isNotEmpty()) {
    const auto proof = responseHeaders.getValue(corvalenHealthProofHeader, {}).trim();
    const auto expected = base::hmacSha256Hex(token.toStdString(), nonce.toStdString());
    probe.proven = base::equalConstantTime(proof.toStdString(), expected);
  }
  auto& proven = provenHelper();
  if (probe.proven) {
    std::lock_guard<std::mutex> lock(proven.mutex);
    proven.baseURL = baseURL;
    proven.token = token;
    proven.provenAtMs = nowMs();
    proven.valid = true;
    proven.holding = false;
    proven.strikes = 0;
  } else if (token.isNotEmpty() && token == corvalenReadHelperToken(corvalenHelperTokenFile())) {
    // Only a token that stayed the same judges the answer: a helper starting right now may have
    // written its token just after it was read.
    rememberUnproven(baseURL, token, probe);
  }
  return probe;
}

// No answer in time while a program still listens on the port is a helper that is slow (every
// core busy, a flood at its door), not one that is gone: one late answer is no verdict, and it
// is asked once more.
HealthProbe probeHealth() {
  auto probe = probeHealthOnce();
  if (probe.httpStatus == 0 && corvalenHelperPortHeld()) probe = probeHealthOnce();
  // The transport sends the token only to the helper that proved it. An answer without the
  // proof, or a port nothing holds, ends what an earlier proof allowed; a late answer from a port
  // still held (a helper busy or briefly stopped) does not, so its requests in flight keep it.
  if (probe.proven) {
    corvalenRecordHelperProof(corvalenHelperBaseURL(), probe.token);
  } else if (probe.httpStatus != 0 || !corvalenHelperPortHeld()) {
    corvalenRecordHelperProof({}, {});
  }
  return probe;
}

juce::URL helperURL(const char* path) { return juce::URL(corvalenHelperBaseURL() + path); }

CorvalenHistoryEntry parseHistoryEntry(const juce::DynamicObject& object, bool changesLoaded) {
  CorvalenHistoryEntry entry;
  entry.id = textProperty(&object, "id");
  entry.shortId = textProperty(&object, "shortId");
  entry.message = textProperty(&object, "message");
  entry.createdAt = textProperty(&object, "createdAt");
  entry.files = int32Property(&object, "files");
  entry.changesLoaded = changesLoaded;
  entry.fileChanges = parseFileChanges(&object);
  entry.semanticChanges = textListProperty(&object, "semanticChanges");
  entry.semanticChangeDetails = parseSemanticDetails(object);
  entry.parseErrors = textListProperty(&object, "parseErrors");
  return entry;
}

}  // namespace

namespace {

struct ProofCheck {
  bool proven = false;
  int httpStatus = 0;
  juce::String unprovenMessage;  // what holds the port and what to do; empty when none answered
};

ProofCheck checkProof() {
  // A restarted helper has a new token, a test may move the address: either voids the proof.
  const auto baseURL = corvalenHelperBaseURL();
  const auto token = corvalenReadHelperToken(corvalenHelperTokenFile());
  {
    auto& proven = provenHelper();
    std::lock_guard<std::mutex> lock(proven.mutex);
    if (proven.valid && proven.baseURL == baseURL && proven.token == token &&
        nowMs() - proven.provenAtMs < proofLifetimeMs) {
      return {true, 200, {}};
    }
  }
  if (auto held = heldBack(baseURL, token)) return {false, held->httpStatus, held->message};
  const auto probe = probeHealth();
  ProofCheck check{probe.proven, probe.httpStatus, probe.unprovenMessage};
  if (!check.proven && check.httpStatus != 0 && check.unprovenMessage.isEmpty()) check.unprovenMessage = unverifiedMessage;
  return check;
}

}  // namespace

namespace corvalenTesting {
void advanceHelperClientClockMs(double ms) { clockAdvanceMs.fetch_add(ms); }
}  // namespace corvalenTesting

CorvalenGuardedReply corvalenFetchFromProvenHelper(const juce::URL& url, const juce::String& method,
                                                   const juce::String& headers, int timeoutMs, bool accountRead) {
  CorvalenGuardedReply out;
  const auto check = checkProof();
  if (!check.proven) {
    // Nothing answering is the ordinary "unavailable"; something answering without the proof is
    // another program on the helper's port, or a helper of another run.
    out.refusal.message = check.httpStatus == 0 ? juce::String("Pelmo is unavailable") : check.unprovenMessage;
    return out;
  }
  out.sent = true;
  out.reply = fetchJSON(url, method, headers, timeoutMs, out.httpStatus, accountRead);
  return out;
}

bool corvalenHelperPortHeld() { return corvalenPortHeld(juce::URL(corvalenHelperBaseURL()).getPort()); }

bool CorvalenHelperClient::helperIsProven(int& httpStatus) {
  const auto check = checkProof();
  httpStatus = check.httpStatus;
  return check.proven;
}

CorvalenHelperResult CorvalenHelperClient::checkHealth() {
  CorvalenHelperResult result;
  if (auto held = heldBack(corvalenHelperBaseURL(), corvalenReadHelperToken(corvalenHelperTokenFile()))) {
    result.httpStatus = held->httpStatus;
    result.message = held->message;
    return result;
  }
  const auto probe = probeHealth();
  result.httpStatus = probe.httpStatus;
  // An answer that failed the proof says only what holds the port: none of its words are shown.
  if (probe.unprovenMessage.isNotEmpty() && (probe.httpStatus < 200 || probe.httpStatus > 299)) {
    result.message = probe.unprovenMessage;
    return result;
  }
  auto* object = probe.reply.getDynamicObject();
  if (object == nullptr) {
    result.message = "Pelmo is unavailable";
    return result;
  }
  const auto& error = object->getProperty("error");
  if (error.isString() && error.toString().isNotEmpty()) {
    result.message = error.toString();
    return result;
  }
  const auto& ok = object->getProperty("ok");
  if (probe.httpStatus >= 200 && probe.httpStatus <= 299 && ok.isBool() && static_cast<bool>(ok)) {
    result.helperApiVersion = object->getProperty("helperApiVersion").toString();
    if (result.helperApiVersion != corvalenHelperApiVersion) {
      result.message = "Pelmo helper is out of sync.";
    } else if (!probe.proven) {
      result.message = probe.unprovenMessage.isNotEmpty() ? probe.unprovenMessage : juce::String(unverifiedMessage);
    } else {
      result.ok = true;
      result.message = "Helper online";
    }
    return result;
  }
  result.message = "Helper request failed";
  return result;
}

CorvalenHelperResult CorvalenHelperClient::waitForHelperHealth() {
  CorvalenHelperResult result;
  for (int attempt = 0; attempt < 12; ++attempt) {
    if (corvalenCurrentJobShouldExit()) return result;
    // Right after a restart the helper is asked on purpose, whatever answered before it.
    forgetUnproven();
    result = checkHealth();
    if (result.ok) return result;
    const double checkedAt = juce::Time::getMillisecondCounterHiRes();
    for (;;) {
      if (corvalenCurrentJobShouldExit()) return result;
      const double remaining = 250.0 - (juce::Time::getMillisecondCounterHiRes() - checkedAt);
      if (remaining <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(juce::jlimit(1, 20, static_cast<int>(remaining))));
    }
  }
  return result;
}

CorvalenHelperResult CorvalenHelperClient::saveCheckpoint(const juce::String& projectRoot, const juce::String& message) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("message", message);
  const auto url = helperURL("/checkpoint").withPOSTData(toCompactJSON(juce::var(body.get())));
  const auto sent = corvalenFetchFromProvenHelper(url, "POST", "Content-Type: application/json\r\n", 60000);
  if (!sent.sent) return sent.refusal;
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  fillFromObject(read.result, read.object);
  read.result.notices = textListProperty(read.object, "notices");
  return read.result;
}

CorvalenHelperResult CorvalenHelperClient::getStatus(const juce::String& projectRoot) {
  const auto sent = corvalenFetchFromProvenHelper(helperURL("/status").withParameter("projectRoot", projectRoot), "GET", {}, 15000);
  if (!sent.sent) return sent.refusal;
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object == nullptr) return read.result;
  auto& result = read.result;
  result.latestId = textProperty(read.object, "latestId");
  result.shortLatestId = textProperty(read.object, "shortLatestId");
  result.sourceDaw = textProperty(read.object, "sourceDaw");
  result.fileChanges = parseFileChanges(read.object);
  result.semanticChanges = textListProperty(read.object, "semanticChanges");
  result.semanticChangeDetails = parseSemanticDetails(*read.object);
  result.parseErrors = textListProperty(read.object, "parseErrors");
  result.notices = textListProperty(read.object, "notices");
  return result;
}

CorvalenHelperResult CorvalenHelperClient::getHistory(const juce::String& projectRoot, bool summary,
                                                      const juce::String& checkpointId) {
  auto url = helperURL("/history").withParameter("projectRoot", projectRoot);
  if (checkpointId.isNotEmpty()) {
    url = url.withParameter("checkpointId", checkpointId);
  } else if (summary) {
    url = url.withParameter("summary", "true");
  }
  const auto sent = corvalenFetchFromProvenHelper(url, "GET", {}, 5000);
  if (!sent.sent) return sent.refusal;
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object == nullptr) return read.result;
  const bool changesLoaded = !(summary && checkpointId.isEmpty());
  if (const auto* elements = read.object->getProperty("checkpoints").getArray()) {
    for (const auto& element : *elements) {
      if (const auto* checkpoint = element.getDynamicObject()) {
        read.result.checkpoints.add(parseHistoryEntry(*checkpoint, changesLoaded));
      }
    }
  }
  return read.result;
}

CorvalenHelperResult CorvalenHelperClient::getIdeas(const juce::String& projectRoot) {
  // The store's own files answer whenever the helper cannot; read only when needed.
  const auto local = [&projectRoot] { return loadIdeasFromLocalMetadata(projectRoot); };
  const auto sent = corvalenFetchFromProvenHelper(helperURL("/ideas").withParameter("projectRoot", projectRoot), "GET", {}, 5000);
  if (!sent.sent) {
    auto fallback = local();
    return fallback.ok ? fallback : sent.refusal;
  }
  auto* object = sent.reply.getDynamicObject();
  if (object == nullptr) {
    auto fallback = local();
    return fallback.ok ? fallback : makeIdeasEndpointError(sent.httpStatus);
  }
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (!read.result.ok) {
    auto fallback = local();
    return fallback.ok ? fallback : read.result;
  }
  auto& result = read.result;
  result.projectRoot = textProperty(object, "projectRoot");
  if (const auto* entries = object->getProperty("ideas").getArray()) {
    for (const auto& entry : *entries) {
      auto idea = parseIdea(entry.getDynamicObject());
      if (idea.id.isNotEmpty()) result.ideas.add(idea);
    }
  }
  fillMainProjectFolder(result.ideas, repositoryRootForProject(projectRoot));
  normalizeCurrentIdeaForFolder(result.ideas, projectRoot);
  if (result.ideas.isEmpty()) {
    auto fallback = local();
    if (fallback.ok) return fallback;
  }
  return result;
}

CorvalenHelperResult CorvalenHelperClient::openAbletonProject(const juce::String& currentProjectRoot,
                                                              const juce::String& targetProjectRoot,
                                                              const juce::String& idea,
                                                              const juce::String& pluginInstance) {
  const auto url = helperURL("/ableton/open-project")
                       .withPOSTData(makeOpenAbletonProjectPayload(currentProjectRoot, targetProjectRoot, idea, pluginInstance));
  const auto sent = corvalenFetchFromProvenHelper(url, "POST", "Content-Type: application/json\r\n", 5000);
  if (!sent.sent) return sent.refusal;
  // A helper that answers 404 without JSON predates the route.
  if (!sent.reply.isObject()) return makeIdeasEndpointError(sent.httpStatus);
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object == nullptr) return read.result;
  read.result.projectRoot = textProperty(read.object, "targetProjectRoot");
  read.result.message = textProperty(read.object, "message");
  if (read.result.message.isEmpty()) read.result.message = "Opening project";
  return read.result;
}

juce::String makeOpenAbletonProjectPayload(const juce::String& currentProjectRoot, const juce::String& targetProjectRoot,
                                           const juce::String& idea, const juce::String& pluginInstance) {
  // Keys in this order; empty texts are sent too, but for the instance, which older helpers lack.
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("currentProjectRoot", currentProjectRoot);
  body->setProperty("targetProjectRoot", targetProjectRoot);
  body->setProperty("idea", idea);
  if (pluginInstance.isNotEmpty()) body->setProperty("pluginInstance", pluginInstance);
  return toCompactJSON(juce::var(body.get()));
}

juce::String corvalenSecureRandomHex(int byteCount) {
  juce::HeapBlock<unsigned char> bytes(static_cast<size_t>(juce::jmax(1, byteCount)));
  if (byteCount <= 0 || RAND_bytes(bytes.get(), byteCount) != 1) return {};
  return juce::String::toHexString(bytes.get(), byteCount, 0);
}
