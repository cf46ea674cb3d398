/*
 * Prepares libcurl requests and reads reply header lines for its callers. curlGlobalInit comes
 * before the first handle; setRequestOptions then configures a handle, and the list from
 * requestHeaderList is attached by the caller. While the transfer runs, readReplyHeaderLine gets
 * one line at a time and builds up the status text and headers. The error buffer and the callback
 * data are kept by libcurl as bare pointers, so both must outlive the transfer.
 */
#include "cmd/tamsel/web/curl_request.h"

#include <mutex>

namespace tamsel {

namespace {

std::string_view trimHeader(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setRequestOptions(CURL* c, const std::string& url, std::string_view host, char* errorText, const char* protocols,
                       const char* redirectProtocols, long maxRedirects, const CurlCallbacks& callbacks) {
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, maxRedirects);
  // Credentials stay with the host they were meant for, also across redirects.
  curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  const std::string testCA = loopbackTestCAFile(host);
  if (!testCA.empty()) {
    // libcurl copies string options, so testCA may go out of scope when this function returns.
    curl_easy_setopt(c, CURLOPT_CAINFO, testCA.c_str());
    // A null path switches off the default CA directory, which would otherwise be searched besides
    // the file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, callbacks.header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, callbacks.data);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, callbacks.body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, callbacks.data);
  // Without this libcurl never calls the progress callback, and a caller could not stop a transfer
  // from there.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, callbacks.progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, callbacks.data);
}

CurlHeaderList requestHeaderList(const HttpHeaders& headers) {
  // A name with nothing after its colon tells libcurl to leave out the header it would add itself.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  return CurlHeaderList(list);
}

bool readReplyHeaderLine(std::string_view line, std::string& statusText, HttpHeaders& headers) {
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
    const size_t space = line.find(' ');
    // "HTTP/1.1 401 Unauthorized" gives "401 Unauthorized"; "HTTP/2 200 " gives just "200", since
    // the trailing space is trimmed.
    statusText = std::string(trimHeader(space == std::string_view::npos ? "" : line.substr(space + 1)));
    return true;
  }
  if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(trimHeader(line.substr(0, colon))),
                         std::string(trimHeader(line.substr(colon + 1))));
  }
  return false;
}

}  // namespace tamsel
