/*
 * Sends HTTP requests through libcurl and turns their outcome into a response or an error. send
 * and stream each fill a Transfer and pass it to perform, which checks the context and the URL,
 * configures a handle and blocks until the transfer ends. Meanwhile the libcurl callbacks reach
 * the same Transfer through their user pointer. The process-wide state is a counter and a
 * mutex-guarded file name, both changed by the scoped test objects and consulted when a request is
 * set up.
 */
#include "cmd/tamsel/web/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <atomic>
#include <boost/beast/http/status.hpp>
#include <memory>
#include <mutex>
#include <utility>

#include "cmd/tamsel/web/curl_library.h"
#include "cmd/tamsel/web/curl_request.h"

namespace tamsel {

namespace {

// A count rather than a flag, so that scopes may overlap: when one of two ends, the count drops
// from 2 to 1 and plain http stays allowed.
std::atomic<int> loopbackHttpAllowances{0};

std::mutex loopbackCAMutex;
std::string loopbackCAFile;  // empty: the system's CAs for every host

// Returns a copy made under the lock, so a scope that starts or ends later cannot change the
// string in the caller's hands.
std::string loopbackCAFileForTests() {
  std::lock_guard<std::mutex> lock(loopbackCAMutex);
  return loopbackCAFile;
}

// Folds ASCII letters only, so the result does not depend on the process's locale.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Loopback by address (127.0.0.0/8, ::1) or the name localhost; a name that merely begins with
// "127." (127.0.0.1.example.com) is a remote host.
bool isLoopbackHost(std::string_view host) {
  if (equalFold(host, "localhost")) return true;
  // inet_pton takes no brackets, so "[::1]" is cut to "::1" first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The state of one request, on the stack of send or stream for as long as perform runs. It borrows
// context and sink. With keep false, sink must be set, because onBody calls it unchecked.
struct Transfer {
  const store::Context* context = nullptr;
  HttpResponse response;
  size_t bodyLimit = 0;  // with keep
  bool keep = true;
  const HttpBodySink* sink = nullptr;
  bool stoppedOnPurpose = false;
};

// The data is not null-terminated, so its length comes from size * count. Returning any other
// number makes libcurl abort, hence the full count even for a line that adds no header.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  readReplyHeaderLine(std::string_view(data, size * count), t->response.statusText, t->response.headers);
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  if (t->keep) {
    // With a limit of 100 and 60 bytes held, room is 41: a chunk of 40 ends exactly at the limit
    // and the transfer goes on, while one of 41 or more fills the body to 101 and stops it.
    size_t room = t->bodyLimit + 1 - t->response.body.size();
    t->response.body.append(chunk.substr(0, room));
    if (chunk.size() >= room) {
      // Returning 0 makes libcurl report a write error; this flag lets perform take it for a cut
      // body instead of a failure.
      t->stoppedOnPurpose = true;
      return 0;  // the extra byte is in; the rest is not wanted
    }
    return chunk.size();
  }
  if (!(*t->sink)(chunk)) {
    t->stoppedOnPurpose = true;
    return 0;
  }
  return chunk.size();
}

// A nonzero answer aborts the transfer. libcurl also calls this while no data moves, so a
// cancelled context ends a request that is waiting for a silent server.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->context->err() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

base::Result<HttpResponse> perform(const HttpClientOptions& options, const store::Context& context,
                                   const HttpRequestSpec& request, Transfer& t) {
  curlGlobalInit();
  if (base::Error err = context.err()) return err;
  auto url = parseURL(request.url);
  if (!url.ok()) return url.error();
  // Without httpsOnly plain http is open to every host. With it, both the test allowance and a
  // loopback host are needed.
  bool plainAllowed = !options.httpsOnly || (loopbackHttpAllowedForTests() && isLoopbackHost(url->host));
  if (url->scheme != "https" && !(url->scheme == "http" && plainAllowed)) {
    return base::Error::New(options.httpsOnly ? "refusing " + request.url + ": https is required"
                                              : "unsupported protocol scheme " + url->scheme);
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return base::Error::New(curlFailure("cannot start an HTTP request"));
  CURL* c = curl.get();
  char errorText[CURL_ERROR_SIZE] = {0};
  // Redirects get the same list: with "https" alone, libcurl itself refuses a redirect to http.
  const char* protocols = plainAllowed ? "http,https" : "https";
  setRequestOptions(c, request.url, url->host, errorText, protocols, protocols, options.maxRedirects,
                    {onHeader, onBody, onProgress, &t});
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));

  CurlHeaderList headers = requestHeaderList(request.headers);
  // libcurl keeps this pointer and does not copy the list, so headers must live until the transfer
  // is over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // A GET with a body also comes here: the body options alone would make it a POST, so the
    // method name is set over them.
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The body is not copied either and must stay unchanged during the transfer. Its size is given
    // apart, so zero bytes in it do not cut it short.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    // The context's own error is returned as it is, so callers can tell a cancellation from a
    // failed transfer.
    if (base::Error err = context.err()) return err;
  }
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.stoppedOnPurpose)) {
    // errorText has the details of this failure, but libcurl may leave it empty; the general text
    // for the code then serves.
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(code);
    // The request's own scheme passed the check above, so a protocol refused now came from a
    // redirect.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && options.httpsOnly) reason = "a redirect left https";
    base::Error failed = base::Error::New(request.method + " " + request.url + ": " + reason, &kHTTPSendError);
    return code == CURLE_OPERATION_TIMEDOUT ? base::Error::Wrap(failed.message(), failed, &kHTTPTimeout) : failed;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  // HTTP/2 has no reason phrase: the standard one stands in.
  if (t.response.statusText.find(' ') == std::string::npos) {
    t.response.statusText = std::to_string(status) + " " +
                            std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  }
  // t is a reference, so without the explicit move the response and its body would be copied.
  return std::move(t.response);
}

}  // namespace

// A missing header and one with an empty value both give "".
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return {};
}

base::Result<HttpResponse> HttpClient::send(const store::Context& context, const HttpRequestSpec& request,
                                            size_t bodyLimit) const {
  Transfer t;
  t.context = &context;
  t.bodyLimit = bodyLimit;
  return perform(options_, context, request, t);
}

// sink is called on this thread before the call returns. The body of an error status reaches it
// too, before the caller has seen the status.
base::Result<HttpResponse> HttpClient::stream(const store::Context& context, const HttpRequestSpec& request,
                                              const HttpBodySink& sink) const {
  Transfer t;
  t.context = &context;
  t.keep = false;
  t.sink = &sink;
  return perform(options_, context, request, t);
}

base::Result<ParsedURL> parseURL(std::string_view text) {
  curlGlobalInit();
  CURLU* u = curl_url();
  if (!u) return base::Error::New(curlFailure("cannot parse URL"));
  std::string copy(text);
  ParsedURL out;
  // The flag lets schemes libcurl cannot transfer parse as well, so perform can refuse them with
  // its own message.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) {
    for (auto [part, field] : {std::pair{CURLUPART_SCHEME, &out.scheme}, std::pair{CURLUPART_HOST, &out.host},
                               std::pair{CURLUPART_PATH, &out.path}}) {
      char* value = nullptr;
      // A part the URL lacks leaves its field empty. The text belongs to libcurl and is released
      // with curl_free, which accepts null.
      if (curl_url_get(u, part, &value, 0) == CURLUE_OK && value) *field = value;
      curl_free(value);
    }
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return base::Error::New("parse " + copy + ": " + curl_url_strerror(rc));
  // perform and secureURL compare the scheme exactly, so "HTTPS" has to become "https" here.
  for (char& ch : out.scheme) ch = (ch >= 'A' && ch <= 'Z') ? char(ch + 32) : ch;
  return out;
}

ScopedAllowLoopbackHttpForTests::ScopedAllowLoopbackHttpForTests() { ++loopbackHttpAllowances; }
ScopedAllowLoopbackHttpForTests::~ScopedAllowLoopbackHttpForTests() { --loopbackHttpAllowances; }
bool loopbackHttpAllowedForTests() { return loopbackHttpAllowances.load() > 0; }

ScopedTrustLoopbackCAForTests::ScopedTrustLoopbackCAForTests(std::string caFile) {
  std::lock_guard<std::mutex> lock(loopbackCAMutex);
  // Keeps the file name it replaces for the destructor to put back, so nested scopes must end in
  // the reverse order of their start.
  previous_ = std::exchange(loopbackCAFile, std::move(caFile));
}
ScopedTrustLoopbackCAForTests::~ScopedTrustLoopbackCAForTests() {
  std::lock_guard<std::mutex> lock(loopbackCAMutex);
  loopbackCAFile = std::move(previous_);
}

std::string loopbackTestCAFile(std::string_view host) {
  return isLoopbackHost(host) ? loopbackCAFileForTests() : std::string();
}

bool secureURL(const ParsedURL& url) {
  if (url.host.empty()) return false;
  return url.scheme == "https" || (url.scheme == "http" && loopbackHttpAllowedForTests() && isLoopbackHost(url.host));
}

}  // namespace tamsel
