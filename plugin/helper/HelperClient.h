// The typed client of the helper API: each operation sends one request through the transport
// and turns the reply into a CorvalenHelperResult. Safe on any worker thread, never on the
// message thread (they block); never throws.
//
// The helper is trusted only once it has proven that it holds this run's token: the health
// check sends a fresh nonce and accepts the reply only with the HMAC-SHA256 of the nonce under
// the token. Requests that carry a project's folder or notes go only to a helper proven within
// the last second, so a program that took the helper's port learns none of them.
#pragma once

#include "plugin/helper/HelperResult.h"

// The API version this plug-in speaks; a helper reporting another one is asked to restart.
inline constexpr const char* corvalenHelperApiVersion = "0.21.0-beta.1";

inline constexpr const char* corvalenHealthNonceHeader = "X-Pelmo-Health-Nonce";
inline constexpr const char* corvalenHealthProofHeader = "X-Pelmo-Health-Proof";
// The health check's claim to hold the token, so that the helper serves it before strangers at
// its door: the HMAC-SHA256 of "claim:" and the nonce under the token. It proves the plug-in to
// the helper without handing the token (or the proof it asks for) to whatever holds the port.
inline constexpr const char* corvalenHealthClaimHeader = "X-Pelmo-Health-Claim";

// A request that carries a project's folder or notes. It is sent only to a proven helper;
// otherwise nothing is sent and `refusal` holds the failed result.
struct CorvalenGuardedReply {
  juce::var reply;
  int httpStatus = 0;
  bool sent = false;
  CorvalenHelperResult refusal;
};

// `accountRead` selects the transport's bounded read (the account routes use it).
//
// A program that answers without the proof is not asked again for a while (30 s, doubling up to
// 4 minutes); meanwhile every check gives its remembered answer, which says what holds the
// port and what to do.
CorvalenGuardedReply corvalenFetchFromProvenHelper(const juce::URL& url, const juce::String& method,
                                                   const juce::String& headers, int timeoutMs,
                                                   bool accountRead = false);

// Whether a program listens on the helper's port (the transport's base URL's): one that does and
// answers late is a helper that is slow, not gone.
bool corvalenHelperPortHeld();

namespace corvalenTesting {
// Moves the client's clock (the proof's lifetime, the pauses) forward by `ms`.
void advanceHelperClientClockMs(double ms);
}  // namespace corvalenTesting

class CorvalenHelperClient {
 public:
  // GET /health (700 ms): ok only for a JSON object without "error", a 2xx status, "ok" true,
  // the expected "helperApiVersion" and a valid proof of the token. A check that gets no answer
  // in time while a program still listens on the helper's port (a helper that is slow, not one
  // that is gone) is asked once more, again within 700 ms.
  static CorvalenHelperResult checkHealth();

  // After a restart: up to 12 health checks, 250 ms apart (from the end of each check), until
  // one succeeds (the pause after an unproven answer does not apply); the first success, else the last failure. A pool job asked to stop ends the
  // wait within 20 ms (or one running check) with what it has.
  static CorvalenHelperResult waitForHelperHealth();

  // POST /checkpoint {"projectRoot", "message"} (60 s); on success `shortId`, `sourceDaw`, the
  // message "Saved snapshot <shortId>" and the save's `notices`.
  static CorvalenHelperResult saveCheckpoint(const juce::String& projectRoot, const juce::String& message);

  // GET /status (15 s): the latest checkpoint, file and musical changes, unreadable sets and the
  // notices of what a save would leave out.
  static CorvalenHelperResult getStatus(const juce::String& projectRoot);

  // GET /history (5 s): the checkpoints; with a checkpoint identifier only that one with its
  // change lists; as a summary (and no identifier) without change lists (`changesLoaded` false).
  static CorvalenHelperResult getHistory(const juce::String& projectRoot, bool summary,
                                         const juce::String& checkpointId);

  // GET /ideas (5 s), completed and corrected for the folder; when the helper cannot list them,
  // the list read from the store's own files.
  static CorvalenHelperResult getIdeas(const juce::String& projectRoot);

  // Whether the helper at the base address proved within the last second that it holds the
  // current token; checks its health with a fresh nonce when not. `httpStatus` is that check's
  // status (0 when nothing answered). Call before sending a project's paths or notes.
  static bool helperIsProven(int& httpStatus);

  // POST /ableton/open-project (5000 ms): asks the helper to open another project folder in
  // Ableton Live. `currentProjectRoot` and `idea` may be empty (they are still sent);
  // `pluginInstance` (the asking instance, written into the handoff) is sent when not empty. On
  // success `projectRoot` is the folder the helper opens.
  static CorvalenHelperResult openAbletonProject(const juce::String& currentProjectRoot,
                                                 const juce::String& targetProjectRoot, const juce::String& idea,
                                                 const juce::String& pluginInstance = {});
};

// The body of POST /ableton/open-project: "currentProjectRoot", "targetProjectRoot", "idea", and
// "pluginInstance" when one is given.
juce::String makeOpenAbletonProjectPayload(const juce::String& currentProjectRoot, const juce::String& targetProjectRoot,
                                           const juce::String& idea, const juce::String& pluginInstance = {});

// `byteCount` bytes of the system's secure random source as hex digits; empty when it fails.
juce::String corvalenSecureRandomHex(int byteCount);
