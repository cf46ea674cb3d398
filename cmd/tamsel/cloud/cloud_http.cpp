#include "cmd/tamsel/cloud/cloud_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <atomic>
#include <boost/beast/http/status.hpp>
#include <cstring>
#include <memory>
#include <mutex>

#include "cmd/tamsel/web/curl_library.h"
#include "cmd/tamsel/web/curl_request.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kStreamedBodyBuffer = 256 * 1024;

// One request's state: the body source, the reply being built and the inactivity watchdog.
// libcurl calls every callback on the thread that runs the request, so no lock is needed.
struct Transfer {
  CURL* curl = nullptr;
  const store::Context* ctx = nullptr;
  const CloudBodySource* source = nullptr;
  const CloudBodySink* sink = nullptr;
  size_t bodyLimit = 0;
  int64_t expected = -1;
  int64_t sent = 0;
  const std::function<void(int64_t)>* onAcknowledged = nullptr;
  int64_t acknowledged = 0;
  curl_socket_t opened = CURL_SOCKET_BAD;  // the connection this request runs on, once known
  std::vector<curl_socket_t>* handleSockets = nullptr;  // the sockets its pooled handle opened
  base::Error localError;  // from the source or the sink
  bool stoppedOnPurpose = false;
  CloudHTTPResponse response;

  // The watchdog.
  CloudHTTPPhase phase = CloudHTTPPhase::kSending;
  std::chrono::milliseconds idle{0};
  std::chrono::milliseconds headers{0};
  Clock::time_point deadline;
  bool expired = false;

  void reset(std::chrono::milliseconds limit) { deadline = Clock::now() + limit; }
  // Progress counts only in the direction of the current phase.
  void touch(bool responseSide) {
    if ((phase == CloudHTTPPhase::kReading && responseSide) || (phase == CloudHTTPPhase::kSending && !responseSide)) {
      reset(idle);
    }
  }
  void requestDone() {
    if (phase != CloudHTTPPhase::kSending) return;
    phase = CloudHTTPPhase::kAwaitingHeaders;
    reset(headers);
  }
  void responseStarted() {
    phase = CloudHTTPPhase::kReading;
    reset(idle);
  }
};

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  base::Result<size_t> n = (*t->source)(buffer, size * count);
  if (!n.ok()) {
    t->localError = n.error();
    return CURL_READFUNC_ABORT;
  }
  if (*n > 0) t->touch(false);
  t->sent += static_cast<int64_t>(*n);
  if (*n == 0 || (t->expected > 0 && t->sent >= t->expected)) t->requestDone();
  return *n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (readReplyHeaderLine(std::string_view(data, size * count), t->response.statusText, t->response.headers)) {
    t->responseStarted();
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  t->touch(true);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Only a successful reply's body is the payload; a refusal's text is kept for the message.
  if (*t->sink && status >= 200 && status <= 299) {
    if (base::Error err = (*t->sink)(chunk)) {
      t->localError = err;
      return 0;
    }
    return chunk.size();
  }
  if (t->response.body.empty()) {
    // A declared length is taken at its word up to the limit: a body grown by doubling holds up
    // to twice itself, and three times while it moves.
    curl_off_t declared = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > 0) t->response.body.reserve(std::min(static_cast<size_t>(declared), t->bodyLimit + 1));
  }
  const size_t room = t->bodyLimit + 1 - t->response.body.size();
  t->response.body.append(chunk.substr(0, room));
  if (chunk.size() >= room) {
    t->stoppedOnPurpose = true;  // the extra byte tells the caller the body is too large
    return 0;
  }
  return chunk.size();
}

// Called by libcurl about once a second even while nothing moves: the watchdog's clock.
// Bytes written to the socket that its peer has not acknowledged yet: they still wait in the
// send queue. Zero where the system does not tell.
int64_t unacknowledgedSocketBytes(curl_socket_t socket) {
  int queued = 0;
#if defined(__linux__)
  if (ioctl(socket, SIOCOUTQ, &queued) == 0) return queued;
#elif defined(__APPLE__)
  socklen_t size = sizeof queued;
  if (getsockopt(socket, SOL_SOCKET, SO_NWRITE, &queued, &size) == 0) return queued;
#endif
  return 0;
}

void reportAcknowledged(Transfer& t, int64_t bytes) {
  if (t.onAcknowledged == nullptr || !*t.onAcknowledged || bytes <= t.acknowledged) return;
  t.acknowledged = bytes;
  (*t.onAcknowledged)(bytes);
}

// A handle remembers this many of the sockets it opened: more than the connections it keeps.
constexpr size_t kRememberedSockets = 8;
// The most a socket holds of a request's body that it has not sent yet. libcurl looks at a
// request (and calls its progress function) when the socket takes more; a socket that queues
// megabytes takes more only once half of them are gone, a second and more on a slow line, and
// after the last write not before the reply. What is in flight is left to the connection.
constexpr int kUnsentLowWater = 256 * 1024;

int onSocketOpened(void* user, curl_socket_t socket, curlsocktype) {
  auto* t = static_cast<Transfer*>(user);
#if defined(TCP_NOTSENT_LOWAT)
  (void)setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWater, sizeof kUnsentLowWater);
#endif
  t->opened = socket;
  if (t->handleSockets != nullptr) {
    if (t->handleSockets->size() >= kRememberedSockets) t->handleSockets->erase(t->handleSockets->begin());
    t->handleSockets->push_back(socket);
  }
  return CURL_SOCKOPT_OK;
}

std::pair<std::string, long> socketAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return {text, ntohs(v6.sin6_port)};
  }
  return {"", 0};
}

// The socket of the connection the request runs on. libcurl calls back only for a socket it
// opens, and names no connection while a request runs (CURLINFO_ACTIVESOCKET is set once it is
// done): a connection the handle kept from an earlier request is the one of the handle's
// sockets with the request's local and remote address. A socket closed since, whose number went
// to another, never has those addresses too.
curl_socket_t transferSocket(Transfer& t) {
  if (t.opened != CURL_SOCKET_BAD || t.handleSockets == nullptr) return t.opened;
  long localPort = 0;
  long remotePort = 0;
  const char* remoteIP = nullptr;
  if (curl_easy_getinfo(t.curl, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK ||
      curl_easy_getinfo(t.curl, CURLINFO_PRIMARY_PORT, &remotePort) != CURLE_OK ||
      curl_easy_getinfo(t.curl, CURLINFO_PRIMARY_IP, &remoteIP) != CURLE_OK || remoteIP == nullptr ||
      localPort <= 0 || remotePort <= 0) {
    return CURL_SOCKET_BAD;
  }
  for (curl_socket_t socket : *t.handleSockets) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
      continue;
    }
    if (socketAddress(local).second == localPort &&
        socketAddress(remote) == std::pair<std::string, long>(remoteIP, remotePort)) {
      t.opened = socket;
      break;
    }
  }
  return t.opened;
}

// The body bytes the connection's peer has taken: those written to the socket, less those still
// in its send queue.
void reportSocketAcknowledged(Transfer& t, curl_off_t uploaded) {
  // Bytes go out only once the connection is set up: its addresses are this request's by then.
  if (t.onAcknowledged == nullptr || uploaded <= 0) return;
  if (curl_socket_t socket = transferSocket(t); socket != CURL_SOCKET_BAD) {
    reportAcknowledged(t, static_cast<int64_t>(uploaded) - unacknowledgedSocketBytes(socket));
  }
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  reportSocketAcknowledged(*t, uploaded);
  if (t->ctx->err()) return 1;
  if (Clock::now() >= t->deadline) {
    t->expired = true;
    return 1;
  }
  return 0;
}

// How often a request whose body's acknowledgement is followed is looked at while nothing else
// happens. Once libcurl has written the last byte of a body it waits for the reply and calls
// back about once a second: the bytes still draining from the send queue (a part's last few
// hundred kilobytes, on a slow line half a second and more) would count only when the reply came.
constexpr int kAcknowledgedWaitMs = 100;

// What curl_easy_perform does, over the multi handle that keeps the pooled handle's connections,
// waking at least every kAcknowledgedWaitMs for a body whose acknowledgement is followed.
CURLcode performRequest(CURLM* multi, Transfer& t) {
  if (curl_multi_add_handle(multi, t.curl) != CURLM_OK) return CURLE_FAILED_INIT;
  const int waitMs = t.onAcknowledged != nullptr ? kAcknowledgedWaitMs : 1000;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(multi, &running);
    if (step == CURLM_OK && running == 0) {
      int queued = 0;
      const CURLMsg* done = curl_multi_info_read(multi, &queued);
      result = done != nullptr && done->msg == CURLMSG_DONE ? done->data.result : CURLE_OK;
      break;
    }
    if (step == CURLM_OK) {
      // The request runs, so its connection is open: its send queue may be read.
      curl_off_t uploaded = 0;
      if (curl_easy_getinfo(t.curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) {
        reportSocketAcknowledged(t, uploaded);
      }
      step = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    if (step != CURLM_OK) {
      result = step == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, t.curl);
  return result;
}

}  // namespace

base::Error errCloudTransferIdleTimeout() {
  return base::Error::New(kCloudTransferIdleTimeout.name, &kCloudTransferIdleTimeout);
}

std::string CloudHTTPResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::equalFold(key, name)) return value;
  }
  return {};
}

std::string redactedURL(std::string_view url) {
  const size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

// Easy handles are kept for reuse: a handle keeps its connections open between requests, so
// the parts and objects of one transfer share a few TLS connections instead of one each.
struct CloudHTTPClient::Pool {
  // An easy handle, the multi handle that runs it and keeps its connections, and the sockets it
  // opened (see transferSocket).
  struct PooledHandle {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    std::vector<curl_socket_t> sockets;
    ~PooledHandle() {
      if (multi != nullptr) curl_multi_cleanup(multi);
      if (curl != nullptr) curl_easy_cleanup(curl);
    }
  };
  std::mutex mu;
  std::vector<std::unique_ptr<PooledHandle>> idle;

  std::unique_ptr<PooledHandle> take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        std::unique_ptr<PooledHandle> h = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(h->curl);
        return h;
      }
    }
    auto h = std::make_unique<PooledHandle>();
    h->curl = curl_easy_init();
    if (h->curl != nullptr) h->multi = curl_multi_init();
    return h;
  }
  void give(std::unique_ptr<PooledHandle> h) {
    std::lock_guard<std::mutex> lock(mu);
    if (idle.size() < 32) idle.push_back(std::move(h));
  }
};

CloudHTTPClient::CloudHTTPClient(CloudHTTPLimits limits) : limits_(limits), pool_(new Pool) { curlGlobalInit(); }

CloudHTTPClient::~CloudHTTPClient() { delete pool_; }

namespace {

base::Error sendFailure(const std::string& shown, const std::string& reason) {
  return base::Error::Wrap(shown + ": " + reason, base::Error::New(reason), &kCloudHTTPSendError);
}

// The connection: its time to connect, kept alive and reused for a while, HTTP/2 over TLS, and
// the sockets it opens noted (see onSocketOpened).
void setConnectionOptions(CURL* c, const CloudHTTPLimits& limits, Transfer& t, bool streamed) {
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t);
  // A streamed download reads the socket in large pieces, as the curl tool does: libcurl's
  // default of 16 KiB takes a poll and a read for every 16 KiB of an object.
  if (streamed) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kStreamedBodyBuffer);
}

// How the request's body goes: none (a HEAD, a GET or another method without one), a POST of its
// length, or an upload (a PUT or another method). A request with nothing to send is sent.
void setBodyOptions(CURL* c, const CloudHTTPRequest& request, Transfer& t, bool hasBody, bool post) {
  if (!hasBody) {
    if (request.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    t.requestDone();  // nothing to send
    return;
  }
  curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(c, CURLOPT_READDATA, &t);
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.expected));
  } else {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    if (t.expected >= 0) curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.expected));
    if (request.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (t.expected == 0) t.requestDone();
}

// Why a request libcurl ended with `code` failed; none when the body's receiver stopped it on
// purpose.
base::Error requestFailure(CURLcode code, const Transfer& t, const store::Context& ctx, const CloudHTTPRequest& request,
                           const std::string& shown, const char* errorText) {
  if (t.expired) return errCloudTransferIdleTimeout();
  if (base::Error err = ctx.err()) return err;
  if (t.localError) return t.localError;
  if (code == CURLE_WRITE_ERROR && t.stoppedOnPurpose) return {};
  std::string reason = curl_easy_strerror(code);
  // libcurl's own detail may quote the address; only its fixed reason is shown then.
  if (errorText[0] != '\0' && std::string_view(errorText).find(request.url) == std::string_view::npos &&
      std::string_view(errorText).find('?') == std::string_view::npos) {
    reason = errorText;
  }
  return sendFailure(shown, reason);
}

// The finished request's status, told to the watcher of acknowledged bytes when it is a success.
void finishResponse(CURL* c, Transfer& t) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  // A success is the receiver's word that it took the whole body.
  if (status >= 200 && status <= 299) reportAcknowledged(t, t.sent);
  // HTTP/2 has no reason phrase: the standard one stands in.
  if (t.response.statusText.find(' ') == std::string::npos) {
    t.response.statusText =
        std::to_string(status) + " " +
        std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  }
}

}  // namespace

base::Result<CloudHTTPResponse> CloudHTTPClient::send(const store::Context& ctx, const CloudHTTPRequest& request,
                                                      size_t bodyLimit, const CloudBodySink& sink) const {
  if (base::Error err = ctx.err()) return err;
  const std::string shown = request.method + " " + redactedURL(request.url);
  base::Result<ParsedURL> url = parseURL(request.url);
  if (!url.ok()) return sendFailure(shown, "invalid address");
  if (url->scheme != "https" && url->scheme != "http") {
    return sendFailure(shown, "unsupported protocol scheme " + url->scheme);
  }

  std::unique_ptr<Pool::PooledHandle> handle = pool_->take();
  CURL* c = handle->curl;
  if (c == nullptr || handle->multi == nullptr) return sendFailure(shown, curlFailure("cannot start an HTTP request"));
  bool reusable = true;
  struct Return {
    Pool* pool;
    std::unique_ptr<Pool::PooledHandle>& handle;
    bool* reusable;
    ~Return() {
      if (*reusable) pool->give(std::move(handle));
    }
  } giveBack{pool_, handle, &reusable};

  Transfer t;
  t.curl = c;
  t.handleSockets = &handle->sockets;
  t.ctx = &ctx;
  t.sink = &sink;
  t.bodyLimit = bodyLimit;
  const bool post = request.method == "POST";
  t.idle = limits_.idle.count() > 0 ? limits_.idle : std::chrono::milliseconds(post ? 300000 : 30000);
  t.headers = limits_.headers.count() > 0 ? limits_.headers : std::chrono::milliseconds(300000);
  t.reset(t.idle);

  // A body held whole is streamed like any other, so the watchdog sees it leave.
  size_t offset = 0;
  CloudBodySource fromString = [&](char* buffer, size_t size) -> base::Result<size_t> {
    const size_t n = std::min(size, request.body.size() - offset);
    std::memcpy(buffer, request.body.data() + offset, n);
    offset += n;
    return n;
  };
  const bool hasBody = request.source || !request.body.empty() || post;
  t.source = request.source ? &request.source : &fromString;
  t.expected = request.source ? request.contentLength : static_cast<int64_t>(request.body.size());
  if (request.onAcknowledged) t.onAcknowledged = &request.onAcknowledged;

  char errorText[CURL_ERROR_SIZE] = {0};
  setRequestOptions(c, request.url, url->host, errorText, "http,https", "https", 10L, {onHeader, onBody, onProgress, &t});
  setConnectionOptions(c, limits_, t, static_cast<bool>(sink));
  // No "Expect: 100-continue" round: object storage answers the request as it comes.
  CurlHeaderList headerList = requestHeaderList(request.headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  setBodyOptions(c, request, t, hasBody, post);

  const CURLcode code = performRequest(handle->multi, t);
  if (code != CURLE_OK) {
    // A connection in an unknown state is not handed to the next request.
    reusable = false;
    if (base::Error err = requestFailure(code, t, ctx, request, shown, errorText)) return err;
  }
  finishResponse(c, t);
  return std::move(t.response);
}

namespace {
std::atomic<const CloudHTTPClient*> clientOverride{nullptr};
}  // namespace

const CloudHTTPClient& cloudHTTPClient() {
  if (const CloudHTTPClient* replaced = clientOverride.load()) return *replaced;
  static const CloudHTTPClient* client = new CloudHTTPClient();  // lives as long as the process
  return *client;
}

ScopedCloudHTTPClient::ScopedCloudHTTPClient(const CloudHTTPClient& client) : previous_(clientOverride.exchange(&client)) {}
ScopedCloudHTTPClient::~ScopedCloudHTTPClient() { clientOverride.store(previous_); }

}  // namespace tamsel
