// The libcurl settings every request of ours shares: the web service's and the cloud's.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "cmd/tamsel/web/http_client.h"

namespace tamsel {

// Sets libcurl up for the process, once, before its first handle.
void curlGlobalInit();

// Where libcurl hands the reply's header lines, its body and the transfer's progress.
struct CurlCallbacks {
  curl_write_callback header = nullptr;
  curl_write_callback body = nullptr;
  curl_xferinfo_callback progress = nullptr;
  void* data = nullptr;  // given to each of them
};

// The request's address (of host) and its error text (errorText holds CURL_ERROR_SIZE bytes), no
// signals, the protocols the request and its redirects may use, at most maxRedirects redirects
// followed, credentials never sent on to another host, the test CA for a loopback host, and the
// callbacks with progress reports on.
void setRequestOptions(CURL* c, const std::string& url, std::string_view host, char* errorText, const char* protocols,
                       const char* redirectProtocols, long maxRedirects, const CurlCallbacks& callbacks);

struct CurlHeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

// The request's header fields for libcurl, and an empty "Expect:": a body is sent as it comes,
// without waiting for a "100 Continue".
CurlHeaderList requestHeaderList(const HttpHeaders& headers);

// Reads one header line as libcurl hands it: a status line ("HTTP/...") starts a new reply (an
// interim one, or after a redirect), whose headers replace those before; it sets statusText and
// answers true. Any other line with a colon adds a header, name and value trimmed.
bool readReplyHeaderLine(std::string_view line, std::string& statusText, HttpHeaders& headers);

}  // namespace tamsel
