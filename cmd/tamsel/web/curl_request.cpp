#include "cmd/tamsel/web/curl_request.h"

namespace tamsel {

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
    curl_easy_setopt(c, CURLOPT_CAINFO, testCA.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, callbacks.header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, callbacks.data);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, callbacks.body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, callbacks.data);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, callbacks.progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, callbacks.data);
}

CurlHeaderList requestHeaderList(const HttpHeaders& headers) {
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  return CurlHeaderList(list);
}

}  // namespace tamsel
