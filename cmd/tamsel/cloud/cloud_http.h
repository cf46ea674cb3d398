// The one HTTP client of all cloud traffic (the cloud actions, presigned uploads and downloads),
// over libcurl. It has no overall time limit: a request may take as long as it keeps moving. An
// inactivity watchdog ends a request that makes no progress for too long in its current phase
// (sending the body, waiting for the reply's headers, reading the reply's body). Connections are
// pooled between requests; proxies come from the environment (http_proxy, https_proxy,
// no_proxy); HTTP/2 is used where a server offers it. No failure text ever holds a request's
// address beyond its path: presigned addresses carry their authorisation in the query.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// No progress in the current phase for its limit; a temporary failure worth another attempt.
inline constexpr base::ErrorKind kCloudTransferIdleTimeout{"cloud transfer idle timeout"};
base::Error errCloudTransferIdleTimeout();
// A transport failure of a request (no reply); its message is "<METHOD> <address without
// query>: <reason>" and it wraps a failure whose message is the reason alone.
inline constexpr base::ErrorKind kCloudHTTPSendError{"cloud http send error"};

// The phases a request goes through; the watchdog's limit depends on the phase.
enum class CloudHTTPPhase : uint8_t { kSending = 0, kAwaitingHeaders = 1, kReading = 2 };

struct CloudHTTPLimits {
  // While sending and while reading; zero: 300 s for POST, 30 s for any other method.
  std::chrono::milliseconds idle{0};
  // While waiting for the reply's headers; zero: 300 s.
  std::chrono::milliseconds headers{0};
  std::chrono::milliseconds connect{30000};
};

// Fills buffer with the next bytes of a request body; 0 at its end. A failure stops the request.
using CloudBodySource = std::function<base::Result<size_t>(char* buffer, size_t size)>;
// Receives the reply body as it arrives; a failure stops the request and is reported.
using CloudBodySink = std::function<base::Error(std::string_view chunk)>;

struct CloudHTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // A small body held whole (JSON actions), or a streamed one of contentLength bytes.
  std::string body;
  CloudBodySource source;
  int64_t contentLength = -1;  // for source: -1 when unknown
  // The body bytes the receiver has taken so far (sent and acknowledged, not merely handed to
  // the socket, whose buffers take megabytes at once), each time the count grows; all of them
  // once the receiver answered with success.
  std::function<void(int64_t)> onAcknowledged;
};

struct CloudHTTPResponse {
  int status = 0;
  std::string statusText;  // "404 Not Found"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // unless a sink took it; at most the body limit + 1 bytes
  std::string header(std::string_view name) const;
};

class CloudHTTPClient {
 public:
  explicit CloudHTTPClient(CloudHTTPLimits limits = {});
  ~CloudHTTPClient();
  CloudHTTPClient(const CloudHTTPClient&) = delete;
  CloudHTTPClient& operator=(const CloudHTTPClient&) = delete;

  // The reply, whatever its status, with at most bodyLimit + 1 bytes of body kept; with a sink,
  // the body of a 2xx reply goes to the sink instead. Transport failures carry kCloudHTTPSendError; the idle
  // watchdog gives kCloudTransferIdleTimeout; the end of ctx gives ctx's error.
  base::Result<CloudHTTPResponse> send(const store::Context& ctx, const CloudHTTPRequest& request,
                                       size_t bodyLimit, const CloudBodySink& sink = nullptr) const;

  const CloudHTTPLimits& limits() const { return limits_; }

 private:
  struct Pool;
  CloudHTTPLimits limits_;
  Pool* pool_;
};

// The process's client, made on first use and kept for the life of the process.
const CloudHTTPClient& cloudHTTPClient();
// Tests: another client (short watchdog limits, say) serves as the process's while this lives.
class ScopedCloudHTTPClient {
 public:
  explicit ScopedCloudHTTPClient(const CloudHTTPClient& client);
  ~ScopedCloudHTTPClient();
  ScopedCloudHTTPClient(const ScopedCloudHTTPClient&) = delete;
  ScopedCloudHTTPClient& operator=(const ScopedCloudHTTPClient&) = delete;

 private:
  const CloudHTTPClient* previous_;
};

// The address without its query and fragment, for messages and logs.
std::string redactedURL(std::string_view url);

}  // namespace tamsel
