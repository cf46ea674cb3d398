// Outbound HTTP requests of the helper (the web service's account endpoints, avatars, the
// release manifest and package), over libcurl. Every request is bound to the caller's context
// (a request of the plug-in that goes away stops its outbound work) and to an overall time
// limit covering connection, headers and body. Redirects are followed up to a limit; an
// Authorization header is never sent on to another host, port or scheme after a redirect.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request that got no reply (refused, reset, timed out); its message names the method, the
// address and libcurl's reason.
inline constexpr base::ErrorKind kHTTPSendError{"http send error"};
// A send error whose time limit ran out (the peer accepted, then went silent or was too slow).
inline constexpr base::ErrorKind kHTTPTimeout{"http time limit reached"};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{15000};  // the whole exchange
  long maxRedirects = 10;
  // Only https for the request and every redirect (downloads of code and pictures).
  bool httpsOnly = false;
};

struct HttpRequestSpec {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when not empty or when the method is POST
};

struct HttpResponse {
  int status = 0;
  std::string statusText;  // the code and its reason phrase, as in "401 Unauthorized"
  HttpHeaders headers;     // of the final reply, names as sent
  std::string body;        // at most the body limit + 1 bytes
  // The first value of a header of the final reply (names compare without regard to case).
  std::string header(std::string_view name) const;
};

// Receives the body as it arrives; returning false stops the transfer (reported as an error).
using HttpBodySink = std::function<bool(std::string_view chunk)>;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {}) : options_(options) {}
  virtual ~HttpClient() = default;

  // The reply with at most bodyLimit + 1 bytes of its body (the caller tells "too large" from
  // the extra byte). Transport failures, the time limit and the context's end are errors.
  // Virtual so a test can see what a caller asks of the transport without sending anything.
  virtual base::Result<HttpResponse> send(const store::Context& context, const HttpRequestSpec& request,
                                          size_t bodyLimit) const;
  // The same with the body handed to sink instead of kept; response.body stays empty.
  base::Result<HttpResponse> stream(const store::Context& context, const HttpRequestSpec& request,
                                    const HttpBodySink& sink) const;

 private:
  HttpClientOptions options_;
};

// A URL's parts as libcurl parses them; an error for a text that is not an absolute URL.
struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;
  std::string path;
};
base::Result<ParsedURL> parseURL(std::string_view url);

// Lets https-only clients use plain http on loopback while the object lives. For tests of what a
// client does with a fake web service on plain http://127.0.0.1.
class ScopedAllowLoopbackHttpForTests {
 public:
  ScopedAllowLoopbackHttpForTests();
  ~ScopedAllowLoopbackHttpForTests();
  ScopedAllowLoopbackHttpForTests(const ScopedAllowLoopbackHttpForTests&) = delete;
  ScopedAllowLoopbackHttpForTests& operator=(const ScopedAllowLoopbackHttpForTests&) = delete;
};
bool loopbackHttpAllowedForTests();

// Makes https requests to loopback hosts trust the CA in caFile, and only it, while the object
// lives. For tests, whose fake web service runs on https://127.0.0.1 with a certificate made at
// test time. It cannot widen trust: a request whose host is not loopback never uses the file,
// and a loopback request that uses it trusts nothing else for the whole exchange, so a redirect
// to another host fails verification instead of being accepted on the test CA.
class ScopedTrustLoopbackCAForTests {
 public:
  explicit ScopedTrustLoopbackCAForTests(std::string caFile);
  ~ScopedTrustLoopbackCAForTests();
  ScopedTrustLoopbackCAForTests(const ScopedTrustLoopbackCAForTests&) = delete;
  ScopedTrustLoopbackCAForTests& operator=(const ScopedTrustLoopbackCAForTests&) = delete;

 private:
  std::string previous_;
};
// The CA file a request to host must trust instead of the system's: the test CA while a
// ScopedTrustLoopbackCAForTests lives and host is loopback; "" otherwise.
std::string loopbackTestCAFile(std::string_view host);
// True for an https URL with a host (and, under the test allowance, for http on loopback).
bool secureURL(const ParsedURL& url);

}  // namespace tamsel
