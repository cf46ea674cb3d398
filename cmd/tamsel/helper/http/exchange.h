// One request to the helper API and its reply, as the request chain and the route handlers see
// them. The server reads the whole request (the body up to the limit) before the chain runs and
// sends the reply after it returns, so a handler never touches the socket.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// The largest request body a handler gets; a longer one is cut here and the connection is closed
// after the reply.
inline constexpr size_t kHelperBodyLimit = 1048576;

struct HelperRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in the order sent
  std::string body;           // at most kHelperBodyLimit bytes
  bool bodyOverLimit = false;  // the client sent more than kHelperBodyLimit bytes
  std::string localAddress;   // the listener address the connection came in on, e.g. 127.0.0.1:47831
  // Ends when the client disconnects while the request runs; long handlers hand it to the store.
  store::Context context = store::Context::WithCancel();

  // The first value of a header (names compare without regard to case); nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
  // The first value of a query key; empty when the key is missing.
  std::string queryValue(std::string_view key) const;
  bool hasQueryKey(std::string_view key) const;
};

class HelperReply {
 public:
  // Sets a header, replacing one of the same name.
  void setHeader(std::string_view name, std::string value);
  std::optional<std::string> header(std::string_view name) const;
  // The first status a handler writes is the reply's; later ones are ignored.
  void writeStatus(int status);
  // Appends to the body; a body written before any status makes the status 200.
  void write(std::string_view bytes);
  // Forgets everything written so far (a handler that failed half-way is answered afresh).
  void reset();

  // 0 until a status or a body is written.
  int status() const { return status_; }
  const std::string& body() const { return body_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

// A layer of the request chain, or the router at its end.
using HelperHandler = std::function<void(HelperRequest& request, HelperReply& reply)>;
// A route's handler.
using HelperRouteFunc = void (*)(HelperRequest& request, HelperReply& reply);

// Case-insensitive comparison of ASCII header names and media types.
bool equalFoldASCII(std::string_view a, std::string_view b);
std::string lowerASCII(std::string_view text);

// The key-value pairs of a query text ("a=1&b=x%20y"), decoded the way HTML forms encode them
// ("+" is a blank); a pair that cannot be decoded is skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

}  // namespace tamsel
